#pragma once
// JSON types: `Json` keeps object keys sorted (command output); `OrderedJson`
// keeps insertion order (files written from a record).
#include <nlohmann/json.hpp>
#include <string>

namespace tovak {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Two-space indented text; invalid UTF-8 is replaced rather than thrown on.
std::string to_pretty(const Json& value);
// Compact one-line text; invalid UTF-8 is replaced rather than thrown on.
std::string to_compact(const Json& value);
std::string to_compact(const OrderedJson& value);

// Milliseconds rounded to two decimals, halves away from zero; a value that is
// not finite becomes null.
Json round_ms(double ms);

}  // namespace tovak
