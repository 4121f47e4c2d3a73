#include "backend/screen.h"
#include "cli/dispatch.h"
#include "cli/grammar_screen.h"
#include "backend/records.h"
#include "core/screen/capture.h"
#include "core/screen/screenshot.h"

namespace tovak::cli {

namespace {

Json capture(const ScreenCommand::Capture& c, session::LoadedSession& session) {
    screen::ScreenshotRequest r;
    r.output = c.output;
    if (c.monitor) r.monitor = static_cast<uint64_t>(*c.monitor);
    r.window = c.window;
    r.hwnd = c.hwnd;
    r.title = c.title;
    r.region = c.region;
    r.annotate = c.annotate;
    r.grid = c.grid;
    r.scale = c.scale;
    r.focus = c.focus;
    return screen::capture_screenshot(r, session);
}

Json pixel(const ScreenCommand::Pixel& p) {
    screen::ScreenCapture cap =
        win32::capture_screen(std::nullopt, std::nullopt, std::nullopt, std::nullopt, make_rect(p.x, p.y, 1, 1), false);
    return screen::pixel_result(p.x, p.y, cap.pixels);
}

}  // namespace

Json dispatch_screen(ScreenCommand& cmd, session::LoadedSession& session) {
    if (auto* c = std::get_if<ScreenCommand::Capture>(&cmd.value)) return capture(*c, session);
    return pixel(std::get<ScreenCommand::Pixel>(cmd.value));
}

}  // namespace tovak::cli
