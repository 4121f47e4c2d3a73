#include <chrono>
#include <limits>

#include "backend/files.h"
#include "backend/input.h"
#include "backend/windows.h"
#include "core/knowledge/knowledge.h"
#include "core/ocr/ocr_internal.h"
#include "core/screen/capture.h"
#include "core/watch/cache.h"
#include "support/error.h"
#include "support/paths.h"
#include "support/time.h"

namespace tovak::ocr {

namespace {

RgbaImage read_image_file(const std::string& path) {
    return with_context("Failed to read image '" + path + "'", [&] {
        const std::string bytes = win32::read_file(path);
        return decode_image(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    });
}

int32_t fit_i32(uint32_t v) {
    return v > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ? 0 : static_cast<int32_t>(v);
}

}  // namespace

Desktop system_desktop() {
    Desktop d;
    d.capture = [](const CaptureTarget& t, bool focus) {
        return screen::capture_region(t.monitor, t.window, t.hwnd, t.title, t.region, focus);
    };
    d.foreground_window = [] { return win32::foreground_window(); };
    d.engine = &win32::system_ocr_engine();
    d.click = [](int32_t x, int32_t y, const std::string& button, uint32_t count, bool allow_fallback, uint64_t hwnd) {
        return win32::click_with_post_message_fallback(x, y, button, count, allow_fallback, hwnd);
    };
    d.press_keys = [](const std::vector<std::string>& chords, uint64_t interval_ms) {
        return win32::press_key_chords(chords, interval_ms);
    };
    d.other_program_at = [](int32_t x, int32_t y, uint64_t hwnd) { return win32::other_program_at(x, y, hwnd); };
    return d;
}

std::optional<WindowInfo> foreground_or_none(const Desktop& desktop) {
    try {
        return desktop.foreground_window();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool dark_hint(const std::optional<WindowInfo>& window) {
    if (!window) return false;
    return knowledge::prefers_dark_ocr(window->process_name, window->title);
}

PassResult run_pass(const Desktop& desktop, const std::string& pass, const RgbaImage& image, const Rect& area,
                    const std::optional<std::string>& lang) {
    const auto start = std::chrono::steady_clock::now();
    PassResult r;
    r.pass = pass;
    if (pass == kPassDark) {
        const RgbaImage doubled = dark_preprocess(image);
        r.lines = rescale_from_2x(winrt_recognize(*desktop.engine, doubled, area.x, area.y, lang), area.x, area.y);
    } else {
        r.lines = winrt_recognize(*desktop.engine, image, area.x, area.y, lang);
    }
    r.compute_ms = ms_since(start);
    return r;
}

std::vector<Json> lines_to_json(const std::vector<OcrLine>& lines) {
    std::vector<Json> out;
    out.reserve(lines.size());
    for (const OcrLine& line : lines) out.push_back(ocr_line_to_json(line));
    return out;
}

Json window_brief(const std::optional<WindowInfo>& window) {
    if (!window) return nullptr;
    return Json{{"hwnd", window->hwnd}, {"title", window->title}};
}

Json ocr_read(session::LoadedSession* session, const ReadOptions& options, const Desktop& desktop) {
    RgbaImage image;
    Rect area;
    std::optional<WindowInfo> window;
    if (options.image) {
        image = read_image_file(*options.image);
        area = make_rect(0, 0, fit_i32(image.width), fit_i32(image.height));
    } else {
        win32::ScreenCapture cap = desktop.capture(options.target, options.focus);
        image.width = cap.width;
        image.height = cap.height;
        image.pixels = std::move(cap.pixels);
        area = cap.bounds;
        window = std::move(cap.window);
    }
    if (!window) window = foreground_or_none(desktop);
    const bool kb_dark_hint = dark_hint(window);
    const std::string pass = (options.dark || kb_dark_hint) ? kPassDark : kPassNormal;

    const bool use_cache = !options.lang && !options.image && !options.no_cache;
    PassResult result;
    bool cache_hit = false;
    Json cache_age = nullptr;
    if (use_cache) {
        const std::string hash = watch::frame_hash(image.pixels, image.width, image.height);
        if (auto hit = watch::lookup_cached_ocr(hash, area, options.dark)) {
            result.pass = hit->first.ocr_pass;
            result.lines = std::move(hit->first.lines);
            cache_hit = true;
            cache_age = hit->second;
        } else {
            result = run_pass(desktop, pass, image, area, options.lang);
            watch::store_cached_ocr(hash, area, result.pass, result.lines, result.compute_ms, window);
        }
    } else {
        result = run_pass(desktop, pass, image, area, options.lang);
    }

    std::string full_text;
    size_t word_count = 0;
    for (size_t i = 0; i < result.lines.size(); ++i) {
        if (i) full_text += '\n';
        full_text += result.lines[i].text;
        word_count += result.lines[i].words.size();
    }
    std::vector<Json> line_objects = lines_to_json(result.lines);
    if (session && !options.image) {
        session::store_ocr_refs(*session, window ? std::optional<uint64_t>(window->hwnd) : std::nullopt, line_objects,
                                window ? window->title : std::string());
    }

    Json out = Json::object();
    out["full_text"] = full_text;
    out["bounds"] = Json{{"left", area.x}, {"top", area.y}, {"width", area.width}, {"height", area.height}};
    out["window"] = window_brief(window);
    out["ocr_pass"] = result.pass;
    out["cache_hit"] = cache_hit;
    out["cache_age_ms"] = cache_age;
    out["kb_dark_hint"] = kb_dark_hint;
    out["line_count"] = result.lines.size();
    out["word_count"] = word_count;
    out["lines"] = Json(std::move(line_objects));
    return out;
}

}  // namespace tovak::ocr
