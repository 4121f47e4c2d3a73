#include "core/watch/cache.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>

#include "backend/files.h"
#include "core/knowledge/knowledge.h"
#include "support/error.h"
#include "support/json.h"
#include "support/json_strict.h"
#include "support/paths.h"

namespace tovak::watch {

namespace {

OrderedJson rect_ordered(const Rect& r) {
    OrderedJson o = OrderedJson::object();
    o["x"] = r.x;
    o["y"] = r.y;
    o["width"] = r.width;
    o["height"] = r.height;
    o["center_x"] = r.center_x;
    o["center_y"] = r.center_y;
    return o;
}

OrderedJson window_ordered(const WindowInfo& w) {
    OrderedJson o = OrderedJson::object();
    o["hwnd"] = w.hwnd;
    o["hwnd_hex"] = w.hwnd_hex;
    o["pid"] = w.pid;
    o["process_name"] = w.process_name;
    o["class_name"] = w.class_name;
    o["title"] = w.title;
    o["state"] = w.state;
    o["visible"] = w.visible;
    o["is_foreground"] = w.is_foreground;
    o["is_topmost"] = w.is_topmost;
    o["is_responding"] = w.is_responding;
    o["rect"] = rect_ordered(w.rect);
    return o;
}

OrderedJson line_ordered(const OcrLine& line) {
    OrderedJson words = OrderedJson::array();
    for (const OcrWord& w : line.words) {
        OrderedJson o = OrderedJson::object();
        o["text"] = w.text;
        o["rect"] = rect_ordered(w.rect);
        words.push_back(std::move(o));
    }
    OrderedJson o = OrderedJson::object();
    o["ref"] = line.ref;
    o["text"] = line.text;
    o["rect"] = rect_ordered(line.rect);
    o["words"] = std::move(words);
    return o;
}

const Json& required(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw Error(std::string("missing field `") + key + "`");
    return *it;
}

uint64_t read_u64(const Json& v, const char* key, uint64_t max) {
    if (v.is_number_unsigned() && v.get<uint64_t>() <= max) return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() >= 0 && static_cast<uint64_t>(v.get<int64_t>()) <= max)
        return static_cast<uint64_t>(v.get<int64_t>());
    throw Error(std::string("invalid value for `") + key + "`, expected an unsigned integer");
}

std::string read_string(const Json& v, const char* key) {
    if (!v.is_string()) throw Error(std::string("invalid type for `") + key + "`, expected a string");
    return v.get<std::string>();
}

CachedOcrEntry read_entry(const Json& v) {
    if (!v.is_object()) throw Error("invalid type, expected struct CachedOcrEntry");
    CachedOcrEntry e;
    e.frame_hash = read_string(required(v, "frame_hash"), "frame_hash");
    e.bounds = win32::rect_from_json(required(v, "bounds"));
    e.ocr_pass = read_string(required(v, "ocr_pass"), "ocr_pass");
    const Json& lines = required(v, "lines");
    if (!lines.is_array()) throw Error("invalid type for `lines`, expected a sequence");
    for (const Json& line : lines) e.lines.push_back(ocr::ocr_line_from_json(line));
    e.timestamp_ms = read_u64(required(v, "timestamp_ms"), "timestamp_ms", std::numeric_limits<uint64_t>::max());
    const Json& compute = required(v, "compute_ms");
    if (!compute.is_number()) throw Error("invalid type for `compute_ms`, expected f64");
    e.compute_ms = compute.get<double>();
    return e;
}

bool same_rect(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.center_x == b.center_x &&
           a.center_y == b.center_y;
}

}  // namespace

std::string watch_cache_path() { return knowledge::tovak_file_path("TOVAK_WATCH_CACHE_PATH", "watch_cache.json"); }

std::string cache_to_text(const WatchCacheFile& file) {
    OrderedJson entries = OrderedJson::array();
    for (const CachedOcrEntry& e : file.entries) {
        OrderedJson lines = OrderedJson::array();
        for (const OcrLine& line : e.lines) lines.push_back(line_ordered(line));
        OrderedJson o = OrderedJson::object();
        o["frame_hash"] = e.frame_hash;
        o["bounds"] = rect_ordered(e.bounds);
        o["ocr_pass"] = e.ocr_pass;
        o["lines"] = std::move(lines);
        o["timestamp_ms"] = e.timestamp_ms;
        o["compute_ms"] = e.compute_ms;
        entries.push_back(std::move(o));
    }
    OrderedJson root = OrderedJson::object();
    root["version"] = file.version;
    root["updated_epoch_ms"] = file.updated_epoch_ms;
    root["active_window"] = file.active_window ? window_ordered(*file.active_window) : OrderedJson(nullptr);
    root["window_count"] = file.window_count;
    root["entries"] = std::move(entries);
    return to_compact(root);
}

WatchCacheFile cache_from_text(std::string_view text) {
    const Json root = parse_json_strict(text);
    if (!root.is_object()) throw Error("invalid type, expected struct WatchCacheFile");
    WatchCacheFile file;
    file.version = static_cast<uint32_t>(
        read_u64(required(root, "version"), "version", std::numeric_limits<uint32_t>::max()));
    file.updated_epoch_ms =
        read_u64(required(root, "updated_epoch_ms"), "updated_epoch_ms", std::numeric_limits<uint64_t>::max());
    if (auto it = root.find("active_window"); it != root.end() && !it->is_null())
        file.active_window = win32::window_info_from_json(*it);
    file.window_count =
        read_u64(required(root, "window_count"), "window_count", std::numeric_limits<uint64_t>::max());
    if (auto it = root.find("entries"); it != root.end()) {
        if (!it->is_array()) throw Error("invalid type for `entries`, expected a sequence");
        for (const Json& e : *it) file.entries.push_back(read_entry(e));
    }
    return file;
}

WatchCacheFile load_watch_cache() {
    const std::string path = watch_cache_path();
    return cache_from_text(with_context("Failed to open " + path, [&] { return win32::read_file(path); }));
}

namespace {

// Changes the cache under its lock, so that overlapping writers keep each
// other's entries; unreadable content counts as an empty cache.
void update_cache(const std::function<bool(WatchCacheFile&)>& change) {
    const std::string path = watch_cache_path();
    std::error_code ec;
    if (const fs::path parent = to_path(path).parent_path(); !parent.empty()) fs::create_directories(parent, ec);
    win32::update_parsed<WatchCacheFile>(path, cache_from_text, change, cache_to_text);
}

}  // namespace

void save_watch_cache(const WatchCacheFile& snapshot, const std::vector<CachedOcrEntry>& superseded) {
    update_cache([&](WatchCacheFile& file) {
        merge_snapshot(file, snapshot, superseded);
        return true;
    });
}

namespace {

// 64-bit FNV-1a over the size, then over the R, G and B bytes (low two bits
// dropped) of every step-th pixel.
class FrameHasher {
public:
    FrameHasher(uint32_t width, uint32_t height) {
        for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(width >> (8 * i)));
        for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(height >> (8 * i)));
    }
    static uint64_t step(uint32_t width, uint32_t height) {
        return std::max<uint64_t>(1, uint64_t{width} * height / 8192);
    }
    void pixel(const uint8_t* rgb) {
        mix(static_cast<uint8_t>(rgb[0] >> 2));
        mix(static_cast<uint8_t>(rgb[1] >> 2));
        mix(static_cast<uint8_t>(rgb[2] >> 2));
    }
    std::string text() const {
        char out[17];
        std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h_));
        return out;
    }

private:
    void mix(uint8_t b) {
        h_ ^= b;
        h_ *= 0x100000001b3ULL;
    }
    uint64_t h_ = 0xcbf29ce484222325ULL;
};

}  // namespace

std::string frame_hash(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height) {
    FrameHasher h(width, height);
    const uint64_t stride = FrameHasher::step(width, height) * 4;
    for (uint64_t p = 2; p < pixels.size(); p += stride) h.pixel(&pixels[p - 2]);
    return h.text();
}

std::string frame_hash_crop(const std::vector<uint8_t>& pixels, uint32_t full_width, uint32_t x, uint32_t y,
                            uint32_t width, uint32_t height) {
    FrameHasher h(width, height);
    const uint64_t area = uint64_t{width} * height;
    const uint64_t step = FrameHasher::step(width, height);
    for (uint64_t i = 0; i < area; i += step) {
        const uint64_t row = i / width, col = i % width;
        const uint64_t at = ((y + row) * full_width + x + col) * 4;
        if (at + 2 >= pixels.size()) continue;
        h.pixel(&pixels[at]);
    }
    return h.text();
}

std::optional<std::pair<CachedOcrEntry, uint64_t>> find_cached(const WatchCacheFile& file,
                                                               const std::string& frame_hash, const Rect& bounds,
                                                               bool dark_required, uint64_t now_ms) {
    for (const CachedOcrEntry& e : file.entries) {
        if (e.frame_hash != frame_hash || !same_rect(e.bounds, bounds)) continue;
        if (dark_required && e.ocr_pass != "dark_inverted_2x") continue;
        const uint64_t age = now_ms > e.timestamp_ms ? now_ms - e.timestamp_ms : 0;
        if (age <= kCacheMaxAgeMs) return std::make_pair(e, age);
    }
    return std::nullopt;
}

void insert_cached(WatchCacheFile& file, const std::string& frame_hash, const Rect& bounds,
                   const std::string& ocr_pass, const std::vector<OcrLine>& lines, double compute_ms,
                   const std::optional<WindowInfo>& active_window, uint64_t now_ms) {
    file.updated_epoch_ms = now_ms;
    if (active_window) file.active_window = active_window;
    std::erase_if(file.entries, [&](const CachedOcrEntry& e) {
        return e.frame_hash == frame_hash && same_rect(e.bounds, bounds);
    });
    CachedOcrEntry entry{frame_hash, bounds, ocr_pass, lines, now_ms, compute_ms};
    file.entries.insert(file.entries.begin(), std::move(entry));
    if (file.entries.size() > kCacheMaxEntries) file.entries.resize(kCacheMaxEntries);
}

void merge_snapshot(WatchCacheFile& file, const WatchCacheFile& snapshot,
                    const std::vector<CachedOcrEntry>& superseded) {
    auto same_key = [](const CachedOcrEntry& a, const CachedOcrEntry& b) {
        return a.frame_hash == b.frame_hash && same_rect(a.bounds, b.bounds);
    };
    auto listed = [&](const std::vector<CachedOcrEntry>& list, const CachedOcrEntry& e, bool exact) {
        return std::any_of(list.begin(), list.end(), [&](const CachedOcrEntry& o) {
            return same_key(o, e) && (!exact || o.timestamp_ms == e.timestamp_ms);
        });
    };
    std::vector<CachedOcrEntry> entries = snapshot.entries;
    for (CachedOcrEntry& e : file.entries) {
        if (listed(superseded, e, true) || listed(snapshot.entries, e, false)) continue;
        entries.push_back(std::move(e));
    }
    if (entries.size() > kCacheMaxEntries) entries.resize(kCacheMaxEntries);
    file = snapshot;
    file.entries = std::move(entries);
}

std::optional<std::pair<CachedOcrEntry, uint64_t>> lookup_cached_ocr(const std::string& frame_hash, const Rect& bounds,
                                                                     bool dark_required) {
    try {
        return find_cached(load_watch_cache(), frame_hash, bounds, dark_required, knowledge::now_epoch_ms());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void store_cached_ocr(const std::string& frame_hash, const Rect& bounds, const std::string& ocr_pass,
                      const std::vector<OcrLine>& lines, double compute_ms,
                      const std::optional<WindowInfo>& active_window) {
    try {
        update_cache([&](WatchCacheFile& file) {
            insert_cached(file, frame_hash, bounds, ocr_pass, lines, compute_ms, active_window,
                          knowledge::now_epoch_ms());
            return true;
        });
    } catch (const std::exception&) {
        // The cache only saves work; a lost store is recognised again later.
    }
}

}  // namespace tovak::watch
