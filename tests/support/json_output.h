#pragma once
// The JSON document a program printed.
#include <nlohmann/json.hpp>

#include "process.h"

namespace tovak::test {

// stdout of `r` parsed as JSON; an empty object, and a test failure naming the
// run, when it is not JSON.
nlohmann::json parse_output(const ProcessResult& r);

}  // namespace tovak::test
