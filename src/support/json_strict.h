#pragma once
// The one way this program reads JSON text, whatever it comes from (state
// files, arguments, batch files, DevTools and HTTP answers, agents' output).
// Every reader refuses documents nested deeper than a fixed limit before they
// are built: copying, comparing and printing a value recurse once per level,
// so a deep document would overflow the stack.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"

namespace tovak {

// Nesting of arrays and objects that every reader accepts ("[1]" is 1 deep).
constexpr size_t kMaxJsonDepth = 512;

// Strict reading for state files: exactly one value with only white space
// around it, no byte-order mark and, unless allowed, no key given twice in one
// object (nlohmann's own parser accepts a BOM and keeps the last duplicate).
// Throws tovak::Error: "duplicate field `k`", "byte-order mark before JSON",
// "JSON nested deeper than 512 levels", "parse error at byte N: NUL byte in
// JSON text", or the parser's message.
Json parse_json_strict(std::string_view text, bool allow_duplicate_keys = false);

// For text from other programs and peers: a leading byte-order mark is
// skipped and a repeated key keeps its last value, as most readers do. One
// value with only white space around it, at most `max_depth` levels deep.
// Throws tovak::Error like parse_json_strict.
Json parse_json(std::string_view text, size_t max_depth = kMaxJsonDepth);
// parse_json, with nothing for text it refuses (the reason is not needed).
std::optional<Json> try_parse_json(std::string_view text, size_t max_depth = kMaxJsonDepth);

// What a JSON value is, in the words of the record readers' errors: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"a\"",
// "sequence", "map".
std::string json_kind(const Json& value);
// Throws tovak::Error "invalid type: <json_kind(value)>, expected <expected>".
[[noreturn]] void throw_json_type_error(const Json& value, const std::string& expected);

}  // namespace tovak
