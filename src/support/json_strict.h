#pragma once
// Strict JSON reading for state files: exactly one value with only white space
// around it, no byte-order mark and, unless allowed, no key given twice in one
// object (nlohmann's own parser accepts a BOM and keeps the last duplicate).
#include <string>
#include <string_view>

#include "support/json.h"

namespace tovak {

// Throws tovak::Error: "duplicate field `k`", "byte-order mark before JSON",
// or the parser's message.
Json parse_json_strict(std::string_view text, bool allow_duplicate_keys = false);

// What a JSON value is, in the words of the record readers' errors: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"a\"",
// "sequence", "map".
std::string json_kind(const Json& value);
// Throws tovak::Error "invalid type: <json_kind(value)>, expected <expected>".
[[noreturn]] void throw_json_type_error(const Json& value, const std::string& expected);

}  // namespace tovak
