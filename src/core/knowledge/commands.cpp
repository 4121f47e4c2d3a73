// The `knowledge` commands: list, get, set and clear entries of the store by hand.
#include <algorithm>

#include "core/knowledge/knowledge.h"
#include "support/unicode.h"

namespace tovak::knowledge {

namespace {

// "NAME=rest" split at the first "=", or nothing without one.
std::optional<std::pair<std::string, std::string>> split_assignment(const std::string& text) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos) return std::nullopt;
    return std::make_pair(text.substr(0, eq), text.substr(eq + 1));
}

std::vector<std::string> key_list(std::string_view text) {
    std::vector<std::string> keys;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string_view piece = trim_unicode(text.substr(start, comma - start));
        if (!piece.empty()) keys.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return keys;
}

}  // namespace

const AppKnowledgeEntry& apply_set(KnowledgeStore& store, const std::string& key, std::optional<bool> prefer_dark,
                                   const std::optional<std::string>& popup_title,
                                   const std::optional<std::string>& popup_key,
                                   const std::optional<std::string>& shortcut, const std::optional<std::string>& note,
                                   uint64_t now_ms) {
    store.version = 1;
    auto it = store.apps.find(key);
    if (it == store.apps.end()) it = store.apps.emplace(key, fresh_entry(key)).first;
    AppKnowledgeEntry& entry = it->second;

    if (prefer_dark) entry.prefer_dark_ocr = *prefer_dark;
    if (popup_title) {
        // A title already known (ASCII letters compared without case) keeps its own key.
        const bool known = std::any_of(entry.known_popups.begin(), entry.known_popups.end(),
                                       [&](const PopupRule& r) { return iequals_ascii(r.title_contains, *popup_title); });
        if (!known) entry.known_popups.push_back({*popup_title, popup_key.value_or("enter")});
    }
    if (shortcut) {
        if (auto parts = split_assignment(*shortcut))
            entry.shortcuts[std::string(trim_unicode(parts->first))] = key_list(parts->second);
    }
    if (note) {
        if (auto parts = split_assignment(*note))
            entry.notes[std::string(trim_unicode(parts->first))] = std::string(trim_unicode(parts->second));
    }
    entry.updated_epoch_ms = now_ms;
    return entry;
}

Json knowledge_list() {
    const KnowledgeStore store = load_store();
    Json apps = Json::array();
    for (const auto& [key, entry] : store.apps) apps.push_back(entry_to_json(entry));
    return {{"apps", std::move(apps)}, {"count", store.apps.size()}, {"path", knowledge_path()}};
}

Json knowledge_get(const std::string& app) {
    const std::string key = normalize_app_name(app);
    const KnowledgeStore store = load_store();
    auto it = store.apps.find(key);
    const bool found = it != store.apps.end();
    return {{"app", key},
            {"entry", found ? entry_to_json(it->second) : Json(nullptr)},
            {"found", found},
            {"path", knowledge_path()}};
}

Json knowledge_set(const std::string& app, std::optional<bool> prefer_dark, const std::optional<std::string>& popup_title,
                   const std::optional<std::string>& popup_key, const std::optional<std::string>& shortcut,
                   const std::optional<std::string>& note) {
    const std::string key = normalize_app_name(app);
    KnowledgeStore store = load_store();
    Json entry = entry_to_json(
        apply_set(store, key, prefer_dark, popup_title, popup_key, shortcut, note, now_epoch_ms()));
    save_store(store);
    return {{"app", key}, {"entry", std::move(entry)}, {"path", knowledge_path()}};
}

Json knowledge_clear(const std::optional<std::string>& app) {
    KnowledgeStore store = load_store();
    bool removed;
    if (app) {
        removed = store.apps.erase(normalize_app_name(*app)) > 0;
    } else {
        removed = !store.apps.empty();
        store.apps.clear();
    }
    save_store(store);
    return {{"cleared", app.value_or("ALL")}, {"path", knowledge_path()}, {"removed", removed}};
}

}  // namespace tovak::knowledge
