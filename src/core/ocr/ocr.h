#pragma once
// Text recognition of screen areas and image files with `@tN` refs: the
// recognizer's boxes in desktop pixels, the dark-theme pass, `ocr read` and
// `ocr find`.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backend/ocr_engine.h"
#include "backend/screen.h"
#include "backend/records.h"
#include "core/session/session.h"
#include "support/image.h"
#include "support/json.h"

namespace tovak::ocr {

inline constexpr const char* kPassNormal = "normal";
inline constexpr const char* kPassDark = "dark_inverted_2x";

// ---- Recognition (recognize.cpp) ----

// v rounded half away from zero and saturated to 32 bits; NaN gives 0.
int32_t round_coord(double v);
// The recognizer's lines as OcrLine records: refs @t1.., word boxes rounded
// and shifted by the origin, each line's box the union of its words.
std::vector<OcrLine> lines_from_recognized(const std::vector<win32::RecognizedLine>& lines, int32_t origin_x,
                                           int32_t origin_y);
// Recognition of `image` whose top-left corner lies at the origin on the desktop.
std::vector<OcrLine> winrt_recognize(win32::OcrEngine& engine, const RgbaImage& image, int32_t origin_x,
                                     int32_t origin_y, const std::optional<std::string>& language);

// ---- The dark pass (dark.cpp) ----

// Grey, inverted, contrast x1.35 around 128, doubled in size (triangle filter).
// A buffer shorter than width x height x 4 is returned unchanged.
RgbaImage dark_preprocess(const RgbaImage& image);
// Maps the rectangles of a recognition of the doubled image back.
std::vector<OcrLine> rescale_from_2x(std::vector<OcrLine> lines, int32_t origin_x, int32_t origin_y);

// ---- Matching (find.cpp) ----

// Word matches of the trimmed lower-cased query, else one line match (also
// with all spaces removed), in line order.
Json match_to_json(const std::vector<Json>& lines, const std::string& query);

// ---- The commands (read.cpp, find.cpp) ----

// What to capture, as screen::capture_region takes it.
struct CaptureTarget {
    std::optional<uint64_t> monitor;
    std::optional<std::string> window;
    std::optional<uint64_t> hwnd;
    std::optional<std::string> title;
    std::optional<std::string> region;
};

// The desktop the commands work on; tests replace it.
struct Desktop {
    std::function<win32::ScreenCapture(const CaptureTarget&, bool focus)> capture;
    std::function<std::optional<WindowInfo>()> foreground_window;
    win32::OcrEngine* engine = nullptr;
    std::function<Json(int32_t x, int32_t y, const std::string& button, uint32_t count, bool allow_fallback,
                       uint64_t hwnd)>
        click;
    std::function<Json(const std::vector<std::string>& chords, uint64_t interval_ms)> press_keys;
    // The window of another program than `hwnd`'s that a click at the point
    // would reach ("'Title' (app.exe)"), or none.
    std::function<std::optional<std::string>(int32_t x, int32_t y, uint64_t hwnd)> other_program_at;
};
Desktop system_desktop();

struct ReadOptions {
    std::optional<std::string> image;
    CaptureTarget target;
    std::optional<std::string> lang;
    bool focus = false;
    bool dark = false;
    bool no_cache = false;
};

struct FindOptions {
    std::string query;
    CaptureTarget target;  // no monitor
    std::optional<std::string> lang;
    bool click = false;
    bool double_click = false;
    bool right = false;
    uint64_t index = 0;
    bool dark = false;
    bool escape_on_miss = false;
    bool no_cache = false;
};

// `session` absent: no refs are stored.
Json ocr_read(session::LoadedSession* session, const ReadOptions& options, const Desktop& desktop);
Json ocr_find(session::LoadedSession& session, const FindOptions& options, const Desktop& desktop);

}  // namespace tovak::ocr
