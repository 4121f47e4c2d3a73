#include "core/mobile/links.h"

#include "core/knowledge/knowledge.h"
#include "core/ocr/ocr.h"
#include "support/unicode.h"

namespace tovak::mobile::links {

namespace {

win32::OcrEngine* g_ocr_engine = nullptr;

}  // namespace

bool point_is_fresh(uint64_t updated_ms, uint64_t now_ms) {
    const uint64_t age = now_ms > updated_ms ? now_ms - updated_ms : 0;
    return age <= kRememberedPointMaxAgeMs;
}

std::optional<RememberedPoint> remembered_point(const std::string& app_key, const std::string& query, int32_t width,
                                                int32_t height) {
    const std::string q = to_lower_unicode(trim_unicode(query));
    if (q.empty()) return std::nullopt;
    const knowledge::KnowledgeStore store = knowledge::load_store();
    auto app = store.apps.find(knowledge::normalize_app_name(app_key));
    if (app == store.apps.end()) return std::nullopt;
    auto coord =
        app->second.cached_coords.find(q + "@" + std::to_string(width) + "x" + std::to_string(height));
    if (coord == app->second.cached_coords.end()) return std::nullopt;
    const knowledge::CachedCoord& c = coord->second;
    if (!point_is_fresh(c.updated_epoch_ms, knowledge::now_epoch_ms())) return std::nullopt;
    return RememberedPoint{c.x, c.y, c.hit_count, c.updated_epoch_ms};
}

void record_tap(const std::string& app_key, const std::string& query, int32_t x, int32_t y, int32_t width,
                int32_t height) {
    knowledge::record_ocr_hit(app_key, std::nullopt, query, "mobile_ui", x, y, width, height);
}

void record_launch(const std::string& package, int32_t width, int32_t height) {
    try {
        const std::string key = "mobile_" + package;
        knowledge::KnowledgeStore store = knowledge::load_store();
        store.version = 1;
        auto it = store.apps.find(key);
        if (it == store.apps.end()) it = store.apps.emplace(key, knowledge::fresh_entry(key)).first;
        knowledge::AppKnowledgeEntry& entry = it->second;
        entry.notes["platform"] = "android";
        entry.notes["package"] = package;
        entry.notes["last_resolution"] = std::to_string(width) + "x" + std::to_string(height);
        entry.updated_epoch_ms = knowledge::now_epoch_ms();
        knowledge::save_store(store);
    } catch (const std::exception&) {
        // The launch stands without its note.
    }
}

void use_ocr_engine(win32::OcrEngine* engine) { g_ocr_engine = engine; }

Json ocr_image(const std::string& path, const std::optional<std::string>& lang) {
    ocr::Desktop desktop = ocr::system_desktop();
    if (g_ocr_engine) desktop.engine = g_ocr_engine;
    ocr::ReadOptions options;
    options.image = path;
    options.lang = lang;
    return ocr::ocr_read(nullptr, options, desktop);
}

}  // namespace tovak::mobile::links
