#include "backend/undo_ops.h"

#include "support/error.h"

namespace tovak::win32 {

WindowInfo focus_window(uint64_t) { throw Error("Window management requires Windows"); }

WindowInfo set_window_state(uint64_t, const std::string&) { throw Error("Window management requires Windows"); }

WindowInfo set_window_geometry(uint64_t, std::optional<int32_t>, std::optional<int32_t>, std::optional<int32_t>,
                               std::optional<int32_t>) {
    throw Error("Window management requires Windows");
}

}  // namespace tovak::win32
