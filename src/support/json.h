#pragma once
// JSON types: `Json` keeps object keys sorted (command output); `OrderedJson`
// keeps insertion order (files written from a record).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovak {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Two-space indented text; invalid UTF-8 is replaced rather than thrown on.
std::string to_pretty(const Json& value);
// to_pretty's text handed to `sink` in pieces of some 64 KB, each cut between
// characters, so that a large value is never held whole as text.
void write_pretty(const Json& value, const std::function<void(std::string_view)>& sink);
// Compact one-line text; invalid UTF-8 is replaced rather than thrown on.
std::string to_compact(const Json& value);
std::string to_compact(const OrderedJson& value);

// Milliseconds rounded to two decimals, halves away from zero; a value that is
// not finite becomes null.
Json round_ms(double ms);

// The integer member `key` of an object when it lies in the signed 64-bit
// range; none when it is missing, not an integer or out of that range.
std::optional<int64_t> int64_member(const Json& object, const char* key);
// The integer member `key` of an object when it lies in the signed 64-bit range,
// cut to its low 32 bits; none when it is missing or not an integer.
std::optional<int32_t> int32_member_cut(const Json& object, const char* key);

// The member `key` of an object; null when it is missing or `object` is not an object.
const Json& member_or_null(const Json& object, const char* key);
// The string member `key` of an object; empty when it is missing or no string.
std::string string_member(const Json& object, const char* key);

}  // namespace tovak
