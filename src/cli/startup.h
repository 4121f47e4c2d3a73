#pragma once
// Start-up decisions taken before the command line is parsed: where the command
// runs, and how a failed move to another desktop is reported.
#include <string>
#include <vector>

#include "backend/desktop.h"
#include "support/json.h"

namespace tovak::cli {

// True when an argument after the program path, before any "--", is exactly
// "--json" or "-j".
bool json_flag(const std::vector<std::string>& args);

// True when the command must run in a copy on `target` rather than here:
// "default" (or "winsta0\default") only from an isolated desktop, any other
// name only when it differs from the current desktop's (ASCII case ignored).
bool needs_reexec(const std::string& target, const win32::CurrentDesktop& current);

// The "station\desktop" name for the copy: "winsta0\default" for "default",
// a name with a backslash unchanged, any other name inside "winsta0".
std::string desktop_station_name(const std::string& target);

// The JSON form of a failed re-execution.
Json reexec_failure_json(const std::string& message, const win32::CurrentDesktop& current);

}  // namespace tovak::cli
