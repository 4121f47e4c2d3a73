#pragma once
// What the phone commands need of the OCR engine and of the per-app knowledge
// store, gathered here so that each service is wired in at one place.
#include <cstdint>
#include <optional>
#include <string>

#include "backend/ocr_engine.h"
#include "support/json.h"

namespace tovak::mobile::links {

// Seven days: a remembered tap point older than this is not used.
constexpr uint64_t kRememberedPointMaxAgeMs = 604800000;

struct RememberedPoint {
    int32_t x = 0;
    int32_t y = 0;
    uint64_t hit_count = 0;
    uint64_t updated_epoch_ms = 0;
};

// True when a point last used at `updated_ms` may be used at `now_ms`.
bool point_is_fresh(uint64_t updated_ms, uint64_t now_ms);

// The point remembered for the trimmed target words on this app and screen
// size, when it is fresh; absent otherwise (or when the store cannot be read).
std::optional<RememberedPoint> remembered_point(const std::string& app_key, const std::string& query, int32_t width,
                                                int32_t height);
// Remembers a tap under the query; never fails.
void record_tap(const std::string& app_key, const std::string& query, int32_t x, int32_t y, int32_t width,
                int32_t height);
// Notes a launched phone app and its screen size; never fails.
void record_launch(const std::string& package, int32_t width, int32_t height);

// The OCR result of an image file (`ocr read --image` without a session): an
// object whose `lines` hold `text` and `rect` in the image's pixels.
Json ocr_image(const std::string& path, const std::optional<std::string>& lang);
// Reads phone screens with `engine` instead of the desktop's recognizer (null:
// the desktop's again); for tests, which have no Windows OCR.
void use_ocr_engine(win32::OcrEngine* engine);

}  // namespace tovak::mobile::links
