#include <array>
#include <utility>

#include "core/knowledge/knowledge.h"
#include "support/unicode.h"

namespace tovak::knowledge {

namespace {

// Tested in order against the lower-cased title; plain substring tests.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTitleKeywords{{
    {"gimp", "gimp"},
    {"gnu image manipulation program", "gimp"},
    {"audacity", "audacity"},
    {"libreoffice", "libreoffice"},
    {"inkscape", "inkscape"},
    {"vlc", "vlc"},
    {"blender", "blender"},
    {"vscode", "vscode"},
    {"visual studio code", "vscode"},
    {"chrome", "chrome"},
    {"edge", "edge"},
    {"firefox", "firefox"},
}};

// The text after the last "-", U+2013 or U+2014; the whole text when none.
std::string_view after_last_dash(std::string_view text) {
    size_t cut = std::string_view::npos;
    size_t len = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '-') {
            cut = i;
            len = 1;
        } else if (text.compare(i, 3, "\xE2\x80\x93") == 0 || text.compare(i, 3, "\xE2\x80\x94") == 0) {
            cut = i;
            len = 3;
        }
    }
    return cut == std::string_view::npos ? text : text.substr(cut + len);
}

}  // namespace

std::string normalize_app_name(std::string_view name) {
    std::string text = to_lower_unicode(trim_unicode(name));
    if (text.size() >= 4 && text.compare(text.size() - 4, 4, ".exe") == 0) text.resize(text.size() - 4);
    const size_t dash = text.find('-');
    if (dash != std::string::npos && dash > 0 && dash + 1 < text.size() && text[dash + 1] >= '0' &&
        text[dash + 1] <= '9')
        text.resize(dash);
    return text;
}

std::optional<std::string> app_key(const std::optional<std::string>& process_name,
                                   const std::optional<std::string>& window_title) {
    if (process_name) {
        std::string key = normalize_app_name(*process_name);
        if (!key.empty()) return key;
    }
    if (!window_title) return std::nullopt;
    const std::string title = to_lower_unicode(*window_title);
    for (const auto& [keyword, key] : kTitleKeywords) {
        if (title.find(keyword) != std::string::npos) return std::string(key);
    }
    std::string key = normalize_app_name(after_last_dash(title));
    if (key.empty() || key.size() > 32) return std::nullopt;
    return key;
}

bool prefers_dark_ocr(const std::optional<std::string>& process_name, const std::optional<std::string>& window_title) {
    const auto key = app_key(process_name, window_title);
    if (!key) return false;
    const KnowledgeStore store = load_store();
    auto it = store.apps.find(*key);
    return it != store.apps.end() && it->second.prefer_dark_ocr;
}

bool apply_ocr_hit(KnowledgeStore& store, const std::optional<std::string>& process_name,
                   const std::optional<std::string>& window_title, const std::string& query, const std::string& pass,
                   int32_t x, int32_t y, int32_t width, int32_t height, uint64_t now_ms) {
    const auto key = app_key(process_name, window_title);
    if (!key) return false;
    store.version = 1;
    auto it = store.apps.find(*key);
    if (it == store.apps.end()) it = store.apps.emplace(*key, fresh_entry(*key)).first;
    AppKnowledgeEntry& entry = it->second;
    if (pass == "dark_inverted_2x") entry.prefer_dark_ocr = true;
    const std::string q = to_lower_unicode(trim_unicode(query));
    if (!q.empty() && width > 0 && height > 0) {
        const std::string resolution = std::to_string(width) + "x" + std::to_string(height);
        const std::string coord_key = q + "@" + resolution;
        uint64_t hits = 1;
        if (auto old = entry.cached_coords.find(coord_key); old != entry.cached_coords.end())
            hits = old->second.hit_count + 1;
        entry.cached_coords[coord_key] = CachedCoord{x, y, resolution, hits, now_ms};
    }
    entry.updated_epoch_ms = now_ms;
    return true;
}

void record_ocr_hit(const std::optional<std::string>& process_name, const std::optional<std::string>& window_title,
                    const std::string& query, const std::string& pass, int32_t x, int32_t y, int32_t width,
                    int32_t height) {
    if (!app_key(process_name, window_title)) return;
    try {
        update_store([&](KnowledgeStore& store) {
            return apply_ocr_hit(store, process_name, window_title, query, pass, x, y, width, height, now_epoch_ms());
        });
    } catch (const std::exception&) {
        // Learning is best effort: a lost update is recognised again later.
    }
}

}  // namespace tovak::knowledge
