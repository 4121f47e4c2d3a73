#pragma once
// The screenshot command: capture, optional grid and UI element boxes,
// optional resize, write as PNG or JPEG, report.
#include <cstdint>
#include <optional>
#include <string>

#include "core/screen/capture.h"
#include "core/session/session.h"
#include "support/image.h"
#include "support/json.h"

namespace tovak::screen {

// Where annotated screenshots get the interactive UI elements of a window.
class ElementSource {
public:
    virtual ~ElementSource() = default;
    // The "elements" array of the UI tree of window `hwnd` walked to depth 8,
    // at most 350 elements, interactive ones only, off-screen ones left out:
    // JSON objects with "ref" and "rect" (desktop pixels) in walk order. The
    // tree binds them as the session's @eN refs and makes the window the
    // session's active window. May throw; the screenshot then draws none.
    virtual Json interactive_elements(session::LoadedSession& session, uint64_t hwnd) = 0;
};

// The source backed by the UI Automation tree.
ElementSource& ui_element_source();

struct ScreenshotRequest {
    std::optional<std::string> output;
    std::optional<uint64_t> monitor;
    std::optional<std::string> window;
    std::optional<uint64_t> hwnd;
    std::optional<std::string> title;
    std::optional<std::string> region;
    bool annotate = false;
    bool grid = false;
    double scale = 1.0;
    bool focus = false;
};

// The annotation elements for a capture: those of the captured window, or of
// the foreground window when the capture is not of a window. Never throws:
// a failing source or no foreground window give an empty array.
Json annotation_elements(const ScreenCapture& capture, session::LoadedSession& session, ElementSource& source);

// Grid, element boxes and resize applied to the captured pixels (consumed).
// Throws tovak::Error when the pixel buffer is shorter than its size says.
RgbaImage render_screenshot(ScreenCapture&& capture, const Json& elements, bool grid, double scale);

// Writes the image to `path` (UTF-8) in the format its extension names:
// PNG for .png, JPEG at quality 75 for .jpg/.jpeg (case-insensitive), replaced
// whole. Any other extension, or a failed write, throws tovak::Error.
void write_image_file(const std::string& path, const RgbaImage& image);

// The file a screenshot goes to: `output` (its parent folder created), or
// quillon_captures\capture_<local time>.png in the temporary folder.
std::string screenshot_path(const std::optional<std::string>& output);

// The whole `screen capture` command; the result object of the command.
Json capture_screenshot(const ScreenshotRequest& request, session::LoadedSession& session, ElementSource& source);
Json capture_screenshot(const ScreenshotRequest& request, session::LoadedSession& session);

}  // namespace tovak::screen
