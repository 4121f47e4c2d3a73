#pragma once
// Steps shared by `ocr read` and `ocr find`.
#include <optional>
#include <string>
#include <vector>

#include "core/ocr/ocr.h"

namespace tovak::ocr {

struct PassResult {
    std::string pass;
    std::vector<OcrLine> lines;
    double compute_ms = 0;  // preprocessing, recognition and mapping back
};

// The foreground window; an error counts as none.
std::optional<WindowInfo> foreground_or_none(const Desktop& desktop);
// The knowledge store's dark preference for the window's app (false without one).
bool dark_hint(const std::optional<WindowInfo>& window);
// One recognition pass over the captured image whose corner is the area's.
PassResult run_pass(const Desktop& desktop, const std::string& pass, const RgbaImage& image, const Rect& area,
                    const std::optional<std::string>& lang);
std::vector<Json> lines_to_json(const std::vector<OcrLine>& lines);
// `hwnd` and `title`, or null.
Json window_brief(const std::optional<WindowInfo>& window);

}  // namespace tovak::ocr
