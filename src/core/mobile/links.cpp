#include "core/mobile/links.h"

#include "support/error.h"

namespace tovak::mobile::links {

bool point_is_fresh(uint64_t updated_ms, uint64_t now_ms) {
    const uint64_t age = now_ms > updated_ms ? now_ms - updated_ms : 0;
    return age <= kRememberedPointMaxAgeMs;
}

// TODO(knowledge): read the entry knowledge::normalize_app_name(app_key) of
// knowledge::load_store() and its cached_coords[lower(query) "@" w "x" h];
// return it when point_is_fresh(). Until the knowledge store lands nothing is remembered.
std::optional<RememberedPoint> remembered_point(const std::string&, const std::string&, int32_t, int32_t) {
    return std::nullopt;
}

// TODO(knowledge): knowledge::record_ocr_hit(app_key, no title, query, "mobile_ui", x, y, width, height).
void record_tap(const std::string&, const std::string&, int32_t, int32_t, int32_t, int32_t) {}

// TODO(knowledge): find or create the entry "mobile_" + package (app = key, empty maps,
// updated 0), set notes platform=android, package, last_resolution=WxH, stamp
// updated_epoch_ms and knowledge::save_store(), ignoring a failed save.
void record_launch(const std::string&, int32_t, int32_t) {}

// TODO(ocr): return true and call ocr::ocr_read on the image once the OCR engine is in this build.
bool ocr_available() { return false; }

Json ocr_image(const std::string&, const std::optional<std::string>&) {
    throw Error("The 'mobile ocr' command is not available in this build yet");
}

}  // namespace tovak::mobile::links
