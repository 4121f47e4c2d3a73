#pragma once
// The STEPS argument of `batch run` and `batch validate`.
#include <string>

#include "support/json.h"

namespace tovak::cli {

// Inline JSON when the trimmed text starts with "[" or "{", else the path of a
// UTF-8 file holding the JSON. Any JSON value is returned; judging its shape is
// the batch runner's work. Throws tovak::Error: "Invalid inline JSON for batch
// steps", "Failed to read batch steps file '<path>'" or "Invalid JSON inside
// batch steps file", each over its cause.
Json load_batch_steps(const std::string& steps);

}  // namespace tovak::cli
