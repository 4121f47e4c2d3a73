#include "backend/windows.h"

#include "support/error.h"

namespace tovak::win32 {

namespace {

[[noreturn]] void unsupported() { throw UnavailableError("Window management requires Windows"); }

}  // namespace

std::optional<WindowInfo> window_info(uint64_t, uint64_t, ProcessNameCache&) { unsupported(); }

std::vector<WindowInfo> list_windows(bool, const std::optional<std::string>&, const std::optional<std::string>&,
                                     std::optional<uint32_t>, const std::optional<std::string>&) {
    unsupported();
}

std::optional<WindowInfo> foreground_window() { unsupported(); }

WindowInfo resolve_target_window(const std::optional<std::string>&, std::optional<uint64_t>,
                                 const std::optional<std::string>&, const std::optional<std::string>&,
                                 std::optional<uint32_t>, std::optional<uint64_t>) {
    unsupported();
}

WindowInfo focus_window(uint64_t) { unsupported(); }

WindowInfo set_window_geometry(uint64_t, std::optional<int32_t>, std::optional<int32_t>, std::optional<int32_t>,
                               std::optional<int32_t>) {
    unsupported();
}

WindowInfo set_window_state(uint64_t, const std::string&) { unsupported(); }

std::optional<std::string> other_program_at(int32_t, int32_t, uint64_t) { unsupported(); }

Json close_window(uint64_t, bool) { unsupported(); }

}  // namespace tovak::win32
