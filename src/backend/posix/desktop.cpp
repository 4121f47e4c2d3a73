#include "backend/desktop.h"

#include "support/error.h"

namespace tovak::win32 {

CurrentDesktop current_desktop() { return {"unknown", false}; }

void declare_dpi_awareness() {}

int reexec_on_desktop(const std::string& desktop, const std::vector<std::string>& args) {
    throw Error("Running on another desktop requires Windows");
}

}  // namespace tovak::win32
