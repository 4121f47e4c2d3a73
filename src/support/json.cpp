#include "support/json.h"

#include <cmath>

namespace tovak {

std::string to_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string to_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_compact(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

Json round_ms(double ms) {
    if (!std::isfinite(ms)) return nullptr;
    return std::round(ms * 100.0) / 100.0;
}

}  // namespace tovak
