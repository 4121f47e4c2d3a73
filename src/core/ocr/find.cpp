#include "core/knowledge/knowledge.h"
#include "core/ocr/ocr_internal.h"
#include "core/ui/commands.h"
#include "core/watch/cache.h"
#include "support/error.h"
#include "support/unicode.h"

namespace tovak::ocr {

namespace {

constexpr const char* kMissHint =
    "No OCR match after normal + dark_inverted_2x passes; if a dropdown menu or modal dialog is open, run 'tovak "
    "window dismiss' or press Escape.";

std::string text_field(const Json& object, const char* key) {
    if (!object.is_object()) return "";
    auto it = object.find(key);
    return (it != object.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

std::string without_spaces(std::string text) {
    std::erase(text, ' ');
    return text;
}

Json rect_or_null(const Json& object) {
    if (!object.is_object()) return nullptr;
    auto it = object.find("rect");
    return it != object.end() ? *it : Json(nullptr);
}

int32_t center_of(const Json& match, const char* key) {
    auto r = match.find("rect");
    if (r == match.end() || !r->is_object()) return 0;
    const Json& rect = *r;
    auto it = rect.find(key);
    if (it == rect.end() || !it->is_number_integer()) return 0;
    return it->get<int32_t>();
}

}  // namespace

Json match_to_json(const std::vector<Json>& lines, const std::string& query) {
    const std::string q = to_lower_unicode(trim_unicode(query));
    const std::string q0 = without_spaces(q);
    Json matches = Json::array();
    for (const Json& line : lines) {
        const std::string ref = text_field(line, "ref");
        const std::string text = text_field(line, "text");
        bool word_hit = false;
        if (line.is_object()) {
            auto words = line.find("words");
            if (words != line.end() && words->is_array() && !q.empty()) {
                for (const Json& word : *words) {
                    const std::string word_text = text_field(word, "text");
                    if (to_lower_unicode(word_text).find(q) == std::string::npos) continue;
                    matches.push_back(Json{{"granularity", "word"},
                                           {"matched_text", word_text},
                                           {"line_text", text},
                                           {"ref", ref},
                                           {"rect", rect_or_null(word)}});
                    word_hit = true;
                }
            }
        }
        if (word_hit) continue;
        const std::string lower = to_lower_unicode(text);
        const bool hit = (!q.empty() && lower.find(q) != std::string::npos) ||
                         (!q0.empty() && without_spaces(lower).find(q0) != std::string::npos);
        if (hit) {
            matches.push_back(Json{{"granularity", "line"},
                                   {"matched_text", text},
                                   {"line_text", text},
                                   {"ref", ref},
                                   {"rect", rect_or_null(line)}});
        }
    }
    return matches;
}

Json ocr_find(session::LoadedSession& session, const FindOptions& options, const Desktop& desktop) {
    const bool wants_click = options.click || options.double_click || options.right;
    CaptureTarget target = options.target;
    target.monitor.reset();
    win32::ScreenCapture cap = desktop.capture(target, wants_click);
    RgbaImage image;
    image.width = cap.width;
    image.height = cap.height;
    image.pixels = std::move(cap.pixels);
    const Rect area = cap.bounds;
    std::optional<WindowInfo> window = std::move(cap.window);
    // A named window is read from the screen over its rectangle: what another
    // program's window in front shows there is read as the named window's.
    const bool named_window = window.has_value();
    if (!window) window = foreground_or_none(desktop);
    const bool kb_dark_hint = dark_hint(window);
    const std::string hash = watch::frame_hash(image.pixels, image.width, image.height);

    const bool use_cache = !options.lang && !options.no_cache;
    const std::string first_pass = (options.dark || kb_dark_hint) ? kPassDark : kPassNormal;

    PassResult standing;
    std::vector<Json> objects;
    Json matches;
    bool cache_hit = false;
    Json cache_age = nullptr;
    bool have_first = false;
    if (use_cache) {
        if (auto hit = watch::lookup_cached_ocr(hash, area, false)) {
            std::vector<Json> cached_objects = lines_to_json(hit->first.lines);
            Json cached_matches = match_to_json(cached_objects, options.query);
            // A cached normal result is trusted only when it already holds the text.
            if (hit->first.ocr_pass == kPassDark || !cached_matches.empty()) {
                standing.pass = hit->first.ocr_pass;
                standing.lines = std::move(hit->first.lines);
                objects = std::move(cached_objects);
                matches = std::move(cached_matches);
                cache_hit = true;
                cache_age = hit->second;
                have_first = true;
            }
        }
    }
    if (!have_first) {
        standing = run_pass(desktop, first_pass, image, area, options.lang);
        objects = lines_to_json(standing.lines);
        matches = match_to_json(objects, options.query);
        if (use_cache)
            watch::store_cached_ocr(hash, area, standing.pass, standing.lines, standing.compute_ms, window);
    }

    if (matches.empty()) {
        std::optional<std::string> second;
        if (standing.pass == kPassNormal) second = kPassDark;
        else if (!options.dark) second = kPassNormal;
        if (second) {
            try {
                PassResult other = run_pass(desktop, *second, image, area, options.lang);
                if (use_cache && other.pass == kPassDark)
                    watch::store_cached_ocr(hash, area, other.pass, other.lines, other.compute_ms, window);
                std::vector<Json> other_objects = lines_to_json(other.lines);
                Json other_matches = match_to_json(other_objects, options.query);
                if (!other_matches.empty()) {
                    standing = std::move(other);
                    objects = std::move(other_objects);
                    matches = std::move(other_matches);
                    cache_hit = false;
                }
            } catch (const std::exception&) {
                // The first pass stands.
            }
        }
    }

    session::store_ocr_refs(session, window ? std::optional<uint64_t>(window->hwnd) : std::nullopt, objects,
                            window ? window->title : std::string());

    const size_t count = matches.size();
    if (count > 0) {
        const Json& chosen = matches[options.index < count ? options.index : 0];
        knowledge::record_ocr_hit(window ? std::optional<std::string>(window->process_name) : std::nullopt,
                                  window ? std::optional<std::string>(window->title) : std::nullopt, options.query,
                                  standing.pass, center_of(chosen, "center_x"), center_of(chosen, "center_y"),
                                  area.width, area.height);
    }

    Json clicked = nullptr;
    if (wants_click && count > 0) {
        if (options.index >= count)
            throw Error("OCR match index " + std::to_string(options.index) + " out of range (found " +
                        std::to_string(count) + ")");
        const Json& chosen = matches[options.index];
        const int32_t x = center_of(chosen, "center_x"), y = center_of(chosen, "center_y");
        if (named_window && desktop.other_program_at) {
            if (auto other = desktop.other_program_at(x, y, window->hwnd))
                throw Error("Cannot click the text '" + options.query + "' in the window '" + window->title +
                            "': " + ui::centre_covered(x, y, *other) + "; nothing was clicked");
        }
        clicked = desktop.click(x, y, options.right ? "right" : "left", options.double_click ? 2 : 1,
                                window.has_value(), window ? window->hwnd : 0);
    }

    bool escaped = false;
    if (options.escape_on_miss && count == 0) {
        try {
            desktop.press_keys({"escape"}, 30);
        } catch (const std::exception&) {
        }
        escaped = true;
    }

    Json active = nullptr;
    if (auto fg = foreground_or_none(desktop))
        active = Json{{"hwnd", fg->hwnd}, {"title", fg->title}, {"pid", fg->pid}};

    Json out = Json::object();
    out["query"] = options.query;
    out["ocr_pass"] = standing.pass;
    out["cache_hit"] = cache_hit;
    out["cache_age_ms"] = cache_age;
    out["kb_dark_hint"] = kb_dark_hint;
    out["match_count"] = count;
    out["matches"] = std::move(matches);
    out["clicked"] = std::move(clicked);
    out["escaped_on_miss"] = escaped;
    out["window"] = window_brief(window);
    out["active_window"] = std::move(active);
    out["hint"] = count == 0 ? Json(kMissHint) : Json(nullptr);
    return out;
}

}  // namespace tovak::ocr
