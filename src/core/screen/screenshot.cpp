#include "core/screen/screenshot.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "backend/files.h"
#include "backend/local_time.h"
#include "core/screen/draw.h"
#include "core/screen/resize.h"
#include "support/error.h"
#include "support/time.h"
#include "support/utf8_path.h"

namespace tovak::screen {

namespace fs = std::filesystem;

namespace {

// Local time as "%Y%m%d_%H%M%S_%3f".
std::string capture_stamp() {
    Timestamp now = now_timestamp();
    char ms[8];
    std::snprintf(ms, sizeof ms, "_%03u", static_cast<unsigned>(now.nanos / 1000000));
    return local_time_text("%Y%m%d_%H%M%S", now) + ms;
}

std::string lower_extension(const std::string& path) {
    std::string ext = path_utf8(utf8_path(path).extension());
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

void create_folders(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw Error("Failed to create folder '" + path_utf8(dir) + "': " + ec.message());
}

}  // namespace

Json annotation_elements(const ScreenCapture& capture, session::LoadedSession& session, ElementSource& source) {
    try {
        std::optional<uint64_t> hwnd;
        if (capture.window) {
            hwnd = capture.window->hwnd;
        } else {
            hwnd = win32::foreground_window_handle();
        }
        if (!hwnd) return Json::array();
        Json elements = source.interactive_elements(session, *hwnd);
        return elements.is_array() ? elements : Json::array();
    } catch (const std::exception&) {
        // A window without a readable UI tree is still captured, just unannotated.
        return Json::array();
    }
}

RgbaImage render_screenshot(ScreenCapture&& capture, const Json& elements, bool grid, double scale) {
    if (capture.pixels.size() < size_t(capture.width) * capture.height * 4)
        throw Error("Captured pixel buffer size mismatch");
    RgbaImage image{capture.width, capture.height, std::move(capture.pixels)};
    if (grid) draw_grid(image, capture.bounds.x, capture.bounds.y);
    draw_elements(image, capture.bounds.x, capture.bounds.y, elements);
    if (auto size = scaled_size(image.width, image.height, scale))
        image = resize_lanczos3(image, size->first, size->second);
    return image;
}

std::string screenshot_path(const std::optional<std::string>& output) {
    if (output) {
        fs::path parent = utf8_path(*output).parent_path();
        if (!parent.empty()) create_folders(parent);
        return *output;
    }
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) throw Error("Failed to locate the temporary folder: " + ec.message());
    fs::path dir = temp / "quillon_captures";
    create_folders(dir);
    return path_utf8(dir / ("capture_" + capture_stamp() + ".png"));
}

void write_image_file(const std::string& path, const RgbaImage& image) {
    std::string ext = lower_extension(path);
    std::vector<uint8_t> bytes;
    if (ext == "png")
        bytes = encode_png(image);
    else if (ext == "jpg" || ext == "jpeg")
        bytes = encode_jpeg(image, 75);
    else
        throw Error("Unsupported image format '" + ext + "' for '" + path +
                    "' (use .png, .jpg or .jpeg)");
    // Replaced whole: a write that fails half-way leaves an earlier image of
    // that name as it was.
    win32::write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                             "Cannot write image file '" + path + "'");
}

Json capture_screenshot(const ScreenshotRequest& r, session::LoadedSession& session, ElementSource& source) {
    ScreenCapture capture = capture_region(r.monitor, r.window, r.hwnd, r.title, r.region, r.focus);
    if (capture.pixels.size() < size_t(capture.width) * capture.height * 4)
        throw Error("Captured pixel buffer size mismatch");
    Json elements = r.annotate ? annotation_elements(capture, session, source) : Json::array();
    const Rect bounds = capture.bounds;
    Json window = nullptr;
    if (capture.window) window = {{"hwnd", capture.window->hwnd}, {"title", capture.window->title}};

    RgbaImage image = render_screenshot(std::move(capture), elements, r.grid, r.scale);
    std::string path = screenshot_path(r.output);
    write_image_file(path, image);

    std::string shown = win32::final_path_name(path).value_or(path);
    std::error_code ec;
    uintmax_t size = fs::file_size(utf8_path(path), ec);
    return {
        {"output", shown},
        {"file_size", ec ? 0 : size},
        {"bounds", {{"left", bounds.x}, {"top", bounds.y}, {"width", bounds.width}, {"height", bounds.height}}},
        {"image_size", {{"width", image.width}, {"height", image.height}}},
        {"annotated", r.annotate},
        {"annotated_count", elements.size()},
        {"grid", r.grid},
        {"window", window},
    };
}

Json capture_screenshot(const ScreenshotRequest& request, session::LoadedSession& session) {
    return capture_screenshot(request, session, ui_element_source());
}

}  // namespace tovak::screen
