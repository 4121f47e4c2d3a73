#pragma once
// Starting other programs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/cmdline.h"
#include "support/json.h"

namespace tovak::win32 {

// Starts `program` with `args` detached from this process (no console, its own
// process group, no inherited handles) and returns its process id without
// waiting. Throws tovak::Error "CreateProcessW failed for '<program>'" with the
// system error as cause.
uint32_t spawn_detached(const std::string& program, const std::vector<std::string>& args);

using cmdline::quote_arg_for_reexec;

}  // namespace tovak::win32

namespace tovak::win32_apps {

using cmdline::quote_windows_arg;

}  // namespace tovak::win32_apps
