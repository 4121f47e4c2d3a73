#pragma once
// Strict JSON reading for state files: exactly one value with only white space
// around it, no byte-order mark and, unless allowed, no key given twice in one
// object (nlohmann's own parser accepts a BOM and keeps the last duplicate).
#include <string_view>

#include "support/json.h"

namespace tovak {

// Throws tovak::Error: "duplicate field `k`", "byte-order mark before JSON",
// or the parser's message.
Json parse_json_strict(std::string_view text, bool allow_duplicate_keys = false);

}  // namespace tovak
