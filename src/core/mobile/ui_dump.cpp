// `mobile ui`: the phone's view hierarchy through `uiautomator`, kept nodes
// numbered as `@mN` refs and stored in the session.
#include <map>
#include <regex>

#include "core/mobile/mobile.h"
#include "support/error.h"
#include "support/unicode.h"

namespace tovak::mobile {

namespace {

constexpr const char* kDumpFile = "/data/local/tmp/tovak_ui.xml";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string after_last(const std::string& value, char sep) {
    size_t pos = value.rfind(sep);
    return pos == std::string::npos ? value : value.substr(pos + 1);
}

struct Bounds {
    int32_t x1, y1, x2, y2;
};

std::optional<Bounds> parse_bounds(const std::string& value) {
    static const std::regex bounds_re(R"(\[(\d+),(\d+)\]\[(\d+),(\d+)\])");
    std::smatch m;
    if (!std::regex_search(value, m, bounds_re)) return std::nullopt;
    int32_t v[4];
    for (int i = 0; i < 4; ++i) {
        auto n = parse_i32_digits(m[i + 1].str());
        if (!n) return std::nullopt;
        v[i] = *n;
    }
    return Bounds{v[0], v[1], v[2], v[3]};
}

// The element of one node, or nothing when the keep rule drops it.
std::optional<Json> node_element(const std::map<std::string, std::string>& attrs, bool interactive) {
    auto get = [&](const char* name) -> std::string {
        auto it = attrs.find(name);
        return it == attrs.end() ? std::string() : it->second;
    };
    auto flag = [&](const char* name, bool absent) {
        auto it = attrs.find(name);
        return it == attrs.end() ? absent : it->second == "true";
    };
    auto bounds = parse_bounds(get("bounds"));
    if (!bounds) return std::nullopt;
    const int64_t width = int64_t(bounds->x2) - bounds->x1;
    const int64_t height = int64_t(bounds->y2) - bounds->y1;
    if (width < 1 || height < 1) return std::nullopt;

    const std::string full_class = get("class");
    const std::string text = get("text");
    const std::string desc = get("content-desc");
    const bool editable = full_class.find("EditText") != std::string::npos;
    const bool clickable = flag("clickable", false);
    const bool scrollable = flag("scrollable", false);
    bool keep = editable || clickable || scrollable;
    if (!keep && !interactive) keep = !is_blank(text) || !is_blank(desc);
    if (!keep) return std::nullopt;

    const int64_t x = bounds->x1, y = bounds->y1;
    return Json{{"text", text},
                {"desc", desc},
                {"resource_id", after_last(get("resource-id"), '/')},
                {"class", after_last(full_class, '.')},
                {"clickable", clickable},
                {"editable", editable},
                {"scrollable", scrollable},
                {"enabled", flag("enabled", true)},
                {"checked", flag("checked", false)},
                {"focused", flag("focused", false)},
                {"rect",
                 {{"x", x},
                  {"y", y},
                  {"width", width},
                  {"height", height},
                  {"center_x", x + width / 2},
                  {"center_y", y + height / 2}}}};
}

}  // namespace

std::optional<std::string> extract_hierarchy(std::string_view output) {
    size_t start = output.find("<?xml");
    if (start == std::string_view::npos) return std::nullopt;
    std::string_view rest = output.substr(start);
    const std::string_view close = "</hierarchy>";
    size_t end = rest.rfind(close);
    if (end == std::string_view::npos) return std::string(rest);
    return std::string(rest.substr(0, end + close.size()));
}

std::string decode_entities(std::string_view raw) {
    static const std::pair<std::string_view, char> refs[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&#10;", '\n'}};
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size();) {
        bool replaced = false;
        if (raw[i] == '&') {
            for (const auto& [ref, ch] : refs) {
                if (raw.substr(i, ref.size()) == ref) {
                    out += ch;
                    i += ref.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += raw[i++];
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_attributes(std::string_view tag) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t i = 0;
    const size_t n = tag.size();
    while (i < n) {
        while (i < n && is_space(tag[i])) ++i;
        if (i >= n) break;
        // The name runs up to "="; white space, "/" or ">" before it ends the word.
        size_t j = i;
        while (j < n && tag[j] != '=' && !is_space(tag[j]) && tag[j] != '/' && tag[j] != '>') ++j;
        if (j >= n) break;
        if (tag[j] != '=') {
            i = j + 1;
            continue;
        }
        std::string name(tag.substr(i, j - i));
        size_t q = j + 1;
        if (q >= n || (tag[q] != '"' && tag[q] != '\'')) {
            i = j + 1;
            continue;
        }
        const char quote = tag[q];
        size_t close = tag.find(quote, q + 1);
        std::string_view raw = tag.substr(q + 1, close == std::string_view::npos ? std::string_view::npos : close - q - 1);
        std::string value = decode_entities(raw);
        bool replaced = false;
        for (auto& [k, v] : out)
            if (k == name) {
                v = value;
                replaced = true;
            }
        if (!replaced) out.emplace_back(std::move(name), std::move(value));
        if (close == std::string_view::npos) break;
        i = close + 1;
    }
    return out;
}

std::vector<Json> parse_ui_elements(std::string_view xml, bool interactive, uint64_t max_elements) {
    std::vector<Json> out;
    size_t pos = 0;
    for (;;) {
        size_t open = xml.find("<node ", pos);
        if (open == std::string_view::npos) break;
        size_t tag_start = open + 6;
        size_t close = xml.find('>', tag_start);
        if (close == std::string_view::npos) break;
        pos = close + 1;
        std::map<std::string, std::string> attrs;
        for (auto& [k, v] : parse_attributes(xml.substr(tag_start, close - tag_start))) attrs[k] = v;
        auto element = node_element(attrs, interactive);
        if (!element) continue;
        const std::string ref = "@m" + std::to_string(out.size() + 1);
        Json e{{"ref", ref}};
        e.update(*element);
        out.push_back(std::move(e));
        if (out.size() >= max_elements) break;
    }
    return out;
}

Json dump_ui(LoadedSession& session, const OptText& serial_opt, bool interactive, uint64_t max_elements) {
    const std::string serial = resolve_serial(serial_opt, session.data);
    std::optional<std::string> xml;
    try {
        xml = extract_hierarchy(run_adb_text(serial, {"exec-out", "uiautomator", "dump", "/dev/tty"}));
    } catch (const Error&) {
        // The file route below is tried instead.
    }
    if (!xml) {
        run_adb_text(serial, {"shell", "uiautomator", "dump", kDumpFile});
        xml = run_adb_text(serial, {"shell", "cat", kDumpFile});
        try {
            run_adb_text(serial, {"shell", "rm", "-f", kDumpFile});
        } catch (const Error&) {
        }
    }
    std::vector<Json> elements = parse_ui_elements(*xml, interactive, max_elements);
    Json refs = Json::object();
    for (const auto& e : elements) refs[e["ref"].get<std::string>()] = e;
    session.data.mobile_serial = serial;
    session::set_mobile_refs(session, std::move(refs));
    save_quietly(session);
    return {{"serial", serial}, {"count", elements.size()}, {"elements", elements}};
}

}  // namespace tovak::mobile
