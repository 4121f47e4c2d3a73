#include <filesystem>
#include <system_error>

#include "backend/screen.h"
#include "support/error.h"
#include "support/utf8_path.h"

namespace tovak::win32 {

ScreenCapture capture_screen(std::optional<uint64_t>, const std::optional<std::string>&, std::optional<uint64_t>,
                             const std::optional<std::string>&, const std::optional<Rect>&, bool) {
    throw UnavailableError("Screen capture requires Windows");
}

struct DisplayGrabber::Impl {};

DisplayGrabber::DisplayGrabber(std::optional<uint64_t>) {}

DisplayGrabber::~DisplayGrabber() = default;

void DisplayGrabber::grab(ScreenCapture&) { throw UnavailableError("Screen capture requires Windows"); }

void check_display_capture(std::optional<uint64_t>) { throw UnavailableError("Screen capture requires Windows"); }

std::vector<DisplayInfo> list_displays() { throw Error("Display enumeration requires Windows"); }

Json system_info() { throw Error("System information requires Windows"); }

std::optional<uint64_t> foreground_window_handle() { return std::nullopt; }

std::optional<std::string> final_path_name(const std::string& path) {
    std::error_code ec;
    auto p = std::filesystem::canonical(utf8_path(path), ec);
    if (ec) return std::nullopt;
    return path_utf8(p);
}

}  // namespace tovak::win32
