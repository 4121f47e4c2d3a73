#include "json_output.h"

#include <gtest/gtest.h>

namespace tovak::test {

nlohmann::json parse_output(const ProcessResult& r) {
    try {
        return nlohmann::json::parse(r.out);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not JSON (" << e.what() << "): " << describe(r);
        return nlohmann::json::object();
    }
}

}  // namespace tovak::test
