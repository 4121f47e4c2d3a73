// `web screenshot`: the page's own rendering over DevTools, else a screen
// capture of the browser window.
#include <filesystem>
#include <system_error>

#include "backend/files.h"
#include "backend/local_time.h"
#include "backend/windows.h"
#include "core/screen/screenshot.h"
#include "core/web/browser.h"
#include "core/web/cdp.h"
#include "core/web/pages.h"
#include "support/base64.h"
#include "support/error.h"
#include "support/paths.h"
#include "support/time.h"

namespace tovak::web {

namespace {

constexpr Timeout kCaptureTimeout = std::chrono::seconds(12);

// Writes the bytes, creating the parent folder, and replaces the file whole:
// a write that fails half-way leaves an earlier image of that name as it was.
void write_file(const std::string& path, const std::string& bytes) {
    const fs::path p = to_path(path);
    std::error_code ec;
    if (p.has_parent_path()) {
        fs::create_directories(p.parent_path(), ec);
        if (ec) throw Error(ec.message());
    }
    win32::write_file_atomic(path, bytes);
}

Json capture_over_devtools(session::LoadedSession& session, uint16_t port, const std::optional<std::string>& tab,
                           bool full_page, const std::string& output) {
    auto [cdp, picked] = connect_page(port, tab, session.data.web_target_id);
    // A tab behind another one renders no frames: headless Chromium then lets
    // every second capture time out. In front, it always answers.
    try {
        cdp_call(cdp, "Page.bringToFront", Json::object(), kCaptureTimeout);
    } catch (const Error&) {
    }
    Json params{{"format", "png"}};
    if (full_page) params["captureBeyondViewport"] = true;
    const Json result = cdp_call(cdp, "Page.captureScreenshot", std::move(params), kCaptureTimeout);
    auto data = result.is_object() ? result.find("data") : result.end();
    if (!result.is_object() || data == result.end() || !data->is_string()) {
        throw Error("CDP captureScreenshot returned no image data");
    }
    std::string bytes;
    try {
        bytes = base64_decode(data->get_ref<const std::string&>());
    } catch (const Error& e) {
        throw Error::wrap(e, "Failed to decode CDP screenshot base64");
    }
    write_file(output, bytes);
    return Json{{"backend", "cdp"},
                {"port", port},
                {"target_id", picked.id},
                {"full_page", full_page},
                {"output", path_text(to_path(output))},
                {"file_size", bytes.size()}};
}

}  // namespace

std::string screenshot_file_name(const std::string& time_text, unsigned attempt) {
    const std::string suffix = attempt <= 1 ? std::string() : "_" + std::to_string(attempt);
    return "tovak_web_" + time_text + suffix + ".png";
}

std::string default_screenshot_path() {
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec);
    if (ec) folder = ".";
    const std::string time_text = local_time_text("%Y%m%d_%H%M%S", now_timestamp());
    // Claims the name by creating the file, so that two captures in the same
    // second (also from two processes) never share one.
    for (unsigned attempt = 1; attempt < 1000; ++attempt) {
        const std::string path = path_text(folder / screenshot_file_name(time_text, attempt));
        try {
            if (win32::create_new_file(path)) return path;
        } catch (const Error&) {
            return path;  // the write reports what is wrong with the folder
        }
    }
    return path_text(folder / screenshot_file_name(time_text, 1000));
}

Json take_screenshot(session::LoadedSession& session, const std::optional<std::string>& output,
                     std::optional<uint16_t> port_option, const std::optional<std::string>& tab, bool full_page,
                     bool allow_fallback, const std::optional<std::string>& window) {
    const uint16_t port = resolve_cdp_port(port_option, session.data.web_cdp_port);
    const std::string path = output ? *output : default_screenshot_path();
    try {
        try {
            return capture_over_devtools(session, port, tab, full_page, path);
        } catch (const Error& e) {
            if (!allow_fallback) throw;
            return after_devtools_failed(e, [&] {
                const WindowInfo w = find_browser_window(window, tab);
                screen::ScreenshotRequest request;
                request.output = path;
                request.hwnd = w.hwnd;
                request.annotate = true;
                request.focus = true;
                Json capture = screen::capture_screenshot(request, session);
                return Json{{"backend", "os_fallback_screen"},
                            {"fallback_used", true},
                            {"fallback_reason", e.message()},
                            {"window", win32::window_info_to_json(w)},
                            {"capture", std::move(capture)}};
            });
        }
    } catch (const Error&) {
        // The empty file that claimed the generated name goes again.
        if (!output) {
            std::error_code ec;
            if (fs::file_size(to_path(path), ec) == 0 && !ec) fs::remove(to_path(path), ec);
        }
        throw;
    }
}

}  // namespace tovak::web
