#include <filesystem>
#include <functional>
#include <limits>

#include "backend/files.h"
#include "core/knowledge/knowledge.h"
#include "support/error.h"
#include "support/json.h"
#include "support/json_strict.h"
#include "support/paths.h"
#include "support/unicode.h"

namespace tovak::knowledge {

namespace {

// ---- reading: every record field is checked for its JSON type and range ----

[[noreturn]] void invalid(const std::string& what) { throw Error(what); }

const Json& required(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) invalid(std::string("missing field `") + key + "`");
    return *it;
}

const Json& expect_object(const Json& v, const char* what) {
    if (!v.is_object()) invalid(std::string("invalid type, expected ") + what);
    return v;
}

std::string read_string(const Json& v, const char* key) {
    if (!v.is_string()) invalid(std::string("invalid type for `") + key + "`, expected a string");
    return v.get<std::string>();
}

bool read_bool(const Json& v, const char* key) {
    if (!v.is_boolean()) invalid(std::string("invalid type for `") + key + "`, expected a boolean");
    return v.get<bool>();
}

uint64_t read_u64(const Json& v, const char* key, uint64_t max) {
    if (v.is_number_unsigned()) {
        const uint64_t n = v.get<uint64_t>();
        if (n <= max) return n;
    } else if (v.is_number_integer()) {
        const int64_t n = v.get<int64_t>();
        if (n >= 0 && static_cast<uint64_t>(n) <= max) return static_cast<uint64_t>(n);
    }
    invalid(std::string("invalid value for `") + key + "`, expected an unsigned integer in range");
}

int32_t read_i32(const Json& v, const char* key) {
    if (v.is_number_unsigned()) {
        if (v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            return static_cast<int32_t>(v.get<uint64_t>());
    } else if (v.is_number_integer()) {
        const int64_t n = v.get<int64_t>();
        if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max())
            return static_cast<int32_t>(n);
    }
    invalid(std::string("invalid value for `") + key + "`, expected i32");
}

PopupRule read_popup(const Json& v) {
    expect_object(v, "struct PopupRule");
    return {read_string(required(v, "title_contains"), "title_contains"),
            read_string(required(v, "dismiss_key"), "dismiss_key")};
}

CachedCoord read_coord(const Json& v) {
    expect_object(v, "struct CachedCoord");
    CachedCoord c;
    c.x = read_i32(required(v, "x"), "x");
    c.y = read_i32(required(v, "y"), "y");
    c.resolution = read_string(required(v, "resolution"), "resolution");
    c.hit_count = read_u64(required(v, "hit_count"), "hit_count", std::numeric_limits<uint64_t>::max());
    c.updated_epoch_ms =
        read_u64(required(v, "updated_epoch_ms"), "updated_epoch_ms", std::numeric_limits<uint64_t>::max());
    return c;
}

AppKnowledgeEntry read_entry(const Json& v) {
    expect_object(v, "struct AppKnowledgeEntry");
    AppKnowledgeEntry e;
    e.app = read_string(required(v, "app"), "app");
    if (auto it = v.find("prefer_dark_ocr"); it != v.end()) e.prefer_dark_ocr = read_bool(*it, "prefer_dark_ocr");
    if (auto it = v.find("known_popups"); it != v.end()) {
        if (!it->is_array()) invalid("invalid type for `known_popups`, expected a sequence");
        for (const Json& p : *it) e.known_popups.push_back(read_popup(p));
    }
    if (auto it = v.find("shortcuts"); it != v.end()) {
        expect_object(*it, "a map of shortcuts");
        for (const auto& [name, chords] : it->items()) {
            if (!chords.is_array()) invalid("invalid type for a shortcut, expected a sequence");
            std::vector<std::string> list;
            for (const Json& c : chords) list.push_back(read_string(c, "shortcuts"));
            e.shortcuts[name] = std::move(list);
        }
    }
    if (auto it = v.find("cached_coords"); it != v.end()) {
        expect_object(*it, "a map of cached coordinates");
        for (const auto& [key, coord] : it->items()) e.cached_coords[key] = read_coord(coord);
    }
    if (auto it = v.find("notes"); it != v.end()) {
        expect_object(*it, "a map of notes");
        for (const auto& [key, note] : it->items()) e.notes[key] = read_string(note, "notes");
    }
    if (auto it = v.find("updated_epoch_ms"); it != v.end())
        e.updated_epoch_ms = read_u64(*it, "updated_epoch_ms", std::numeric_limits<uint64_t>::max());
    return e;
}

// ---- writing ----

OrderedJson entry_to_ordered(const AppKnowledgeEntry& e) {
    OrderedJson popups = OrderedJson::array();
    for (const PopupRule& p : e.known_popups) {
        OrderedJson o = OrderedJson::object();
        o["title_contains"] = p.title_contains;
        o["dismiss_key"] = p.dismiss_key;
        popups.push_back(std::move(o));
    }
    OrderedJson shortcuts = OrderedJson::object();
    for (const auto& [name, chords] : e.shortcuts) shortcuts[name] = chords;
    OrderedJson coords = OrderedJson::object();
    for (const auto& [key, c] : e.cached_coords) {
        OrderedJson o = OrderedJson::object();
        o["x"] = c.x;
        o["y"] = c.y;
        o["resolution"] = c.resolution;
        o["hit_count"] = c.hit_count;
        o["updated_epoch_ms"] = c.updated_epoch_ms;
        coords[key] = std::move(o);
    }
    OrderedJson notes = OrderedJson::object();
    for (const auto& [key, note] : e.notes) notes[key] = note;

    OrderedJson o = OrderedJson::object();
    o["app"] = e.app;
    o["prefer_dark_ocr"] = e.prefer_dark_ocr;
    o["known_popups"] = std::move(popups);
    o["shortcuts"] = std::move(shortcuts);
    o["cached_coords"] = std::move(coords);
    o["notes"] = std::move(notes);
    o["updated_epoch_ms"] = e.updated_epoch_ms;
    return o;
}

}  // namespace

std::string knowledge_path() { return tovak_file_path("TOVAK_KNOWLEDGE_PATH", "knowledge.json"); }

Json entry_to_json(const AppKnowledgeEntry& entry) { return Json(entry_to_ordered(entry)); }

AppKnowledgeEntry fresh_entry(const std::string& app) {
    AppKnowledgeEntry e;
    e.app = app;
    return e;
}

std::string store_to_text(const KnowledgeStore& store) {
    OrderedJson apps = OrderedJson::object();
    // std::map orders std::string keys by unsigned byte comparison.
    for (const auto& [key, entry] : store.apps) apps[key] = entry_to_ordered(entry);
    OrderedJson root = OrderedJson::object();
    root["version"] = store.version;
    root["apps"] = std::move(apps);
    // nlohmann's indented form escapes exactly the quote, the backslash and the
    // control characters (short escapes where they exist, else \u00xx).
    return root.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

KnowledgeStore store_from_text(std::string_view text) {
    if (!is_valid_utf8(text)) invalid("stream did not contain valid UTF-8");
    const Json root = parse_json_strict(text);
    expect_object(root, "struct KnowledgeStore");
    KnowledgeStore store;
    store.version = static_cast<uint32_t>(
        read_u64(required(root, "version"), "version", std::numeric_limits<uint32_t>::max()));
    if (auto it = root.find("apps"); it != root.end()) {
        expect_object(*it, "a map of apps");
        for (const auto& [key, entry] : it->items()) store.apps[key] = read_entry(entry);
    }
    return store;
}

KnowledgeStore load_store() {
    try {
        const std::optional<std::string> text = win32::read_file_if_exists(knowledge_path());
        if (!text) return KnowledgeStore{};
        return store_from_text(*text);
    } catch (const std::exception&) {
        return KnowledgeStore{};
    }
}

void update_store(const std::function<bool(KnowledgeStore&)>& change) {
    const std::string path = knowledge_path();
    const fs::path parent = to_path(path).parent_path();
    std::error_code ec;
    if (!parent.empty()) fs::create_directories(parent, ec);
    if (ec)
        throw Error::wrap(Error(error_code_text(ec)),
                          "Failed to create knowledge dir " + path_text(parent));
    win32::update_parsed<KnowledgeStore>(path, store_from_text, change, store_to_text, "Failed to write " + path);
}

}  // namespace tovak::knowledge
