// Diffs of two preview bundles: windows opened and closed, and the picture's
// per-pixel difference.
#include <cmath>
#include <cstdlib>

#include "core/preview/files.h"
#include "core/preview/preview.h"
#include "core/screen/resize.h"
#include "support/error.h"
#include "support/paths.h"

namespace tovak::preview {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// Errors name the file, so that the caller knows which of the four it was.
RgbaImage read_image(const fs::path& file) {
    return with_context("Failed to read '" + path_text(file) + "'", [&] {
        const std::string bytes = read_bytes(file);
        return decode_image(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    });
}

Json read_state(const fs::path& file) { return read_json(file); }  // its errors name the file

}  // namespace

WindowMap window_map(const Json& state) {
    WindowMap map;
    if (!state.is_object() || !state.contains("windows") || !state["windows"].is_array()) return map;
    for (const Json& w : state["windows"]) {
        if (!w.is_object() || !w.contains("hwnd")) continue;
        const Json& h = w["hwnd"];
        uint64_t hwnd;
        if (h.is_number_unsigned()) {
            hwnd = h.get<uint64_t>();
        } else if (h.is_number_integer() && h.get<int64_t>() >= 0) {
            hwnd = static_cast<uint64_t>(h.get<int64_t>());
        } else {
            continue;
        }
        const auto title = w.find("title");
        map[hwnd] = title != w.end() && title->is_string() ? title->get<std::string>() : std::string();
    }
    return map;
}

Json windows_not_in(const WindowMap& from, const WindowMap& other) {
    Json out = Json::array();
    for (const auto& [hwnd, title] : from)
        if (!other.contains(hwnd)) out.push_back({{"hwnd", hwnd}, {"title", title}});
    return out;
}

PixelDiff pixel_diff(const RgbaImage& a, const RgbaImage& b_in) {
    const size_t pixels = size_t(a.width) * a.height;
    if (a.pixels.size() < pixels * 4 || b_in.pixels.size() < size_t(b_in.width) * b_in.height * 4)
        throw Error("Image pixel buffer size mismatch");
    RgbaImage resized;
    const RgbaImage* b = &b_in;
    if (pixels > 0 && (b_in.width != a.width || b_in.height != a.height)) {
        resized = screen::resize_triangle(b_in, a.width, a.height);
        b = &resized;
    }
    PixelDiff d;
    d.image.width = a.width;
    d.image.height = a.height;
    d.image.pixels.resize(pixels * 4);
    uint64_t sum = 0;
    const uint8_t* pa = a.pixels.data();
    const uint8_t* pb = b->pixels.data();
    uint8_t* out = d.image.pixels.data();
    for (size_t i = 0; i < pixels; ++i, pa += 4, pb += 4, out += 4) {
        for (int c = 0; c < 3; ++c) {
            const uint8_t delta = static_cast<uint8_t>(std::abs(int(pa[c]) - int(pb[c])));
            out[c] = delta;
            sum += delta;
        }
        out[3] = 255;
    }
    if (pixels > 0) {
        const double ratio = double(sum) / (double(pixels) * 3.0 * 255.0);
        d.mean_ratio = std::round(ratio * 100000.0) / 100000.0;
    }
    return d;
}

Json preview_diff(const std::string& bundle_a, const std::string& bundle_b,
                  const std::optional<std::string>& output_dir) {
    const fs::path a = to_path(bundle_a);
    const fs::path b = to_path(bundle_b);
    const Json state_a = read_state(a / "state.json");
    const Json state_b = read_state(b / "state.json");
    const WindowMap windows_a = window_map(state_a);
    const WindowMap windows_b = window_map(state_b);
    Json opened = windows_not_in(windows_b, windows_a);
    Json closed = windows_not_in(windows_a, windows_b);

    const RgbaImage image_a = read_image(a / "annotated.png");
    const RgbaImage image_b = read_image(b / "annotated.png");
    const PixelDiff diff = pixel_diff(image_a, image_b);

    const fs::path root = root_folder(output_dir);
    const std::string diff_id = "diff_" + folder_stamp();
    const fs::path folder = root / to_path(diff_id);
    const fs::path image = folder / "diff.png";
    const std::vector<uint8_t> png = encode_png(diff.image);
    Json manifest{{"protocol", kProtocol},
                  {"bundle_id", diff_id},
                  {"_bundle_dir", path_text(folder)},
                  {"diff_image", path_text(image)},
                  {"opened_windows", std::move(opened)},
                  {"closed_windows", std::move(closed)},
                  {"mean_pixel_delta_ratio", diff.mean_ratio}};
    return fill_new_folder(folder, [&] {
        write_text(image, std::string(png.begin(), png.end()));
        write_json(folder / "manifest.json", manifest);
        return manifest;
    });
}

}  // namespace tovak::preview
