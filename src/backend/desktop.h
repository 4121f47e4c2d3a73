#pragma once
// Desktops of the interactive window station, and running this program again
// on another one.
#include <optional>
#include <string>
#include <vector>

namespace tovak::win32 {

// The calling thread's desktop. `isolated` is true when the name is not empty
// and is not "default" (ASCII case ignored). "unknown", not isolated, when the
// name cannot be read.
struct CurrentDesktop {
    std::string name;
    bool isolated = false;
};

CurrentDesktop current_desktop();

// A desktop name that is not empty and not "default" (ASCII case ignored).
bool desktop_isolated(const std::string& name);

// Declares the process per-monitor DPI aware (version 2). Failure is ignored:
// some systems (and Wine) refuse it.
void declare_dpi_awareness();

// Starts this program's own executable on `desktop` (a "station\desktop" name)
// with `args` (program path first; it is replaced by the executable path),
// TOVAK_REEXEC_DESKTOP=1, no console window, this process's standard input, and
// relays the child's standard output and error until it ends. Returns the
// child's exit code. Throws tovak::Error when the child cannot be started, and
// Interrupted (backend/interrupt.h) after ending the child and what it started
// at a stop request: the child, which has no console, sees no Ctrl-C itself.
int reexec_on_desktop(const std::string& desktop, const std::vector<std::string>& args);

}  // namespace tovak::win32
