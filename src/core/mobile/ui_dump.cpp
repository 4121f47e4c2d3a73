// `mobile ui`: the phone's view hierarchy through `uiautomator`, kept nodes
// numbered as `@mN` refs and stored in the session.
#include <optional>
#include <string_view>

#include "core/mobile/mobile.h"
#include "support/error.h"
#include "support/unicode.h"

namespace tovak::mobile {

namespace {

constexpr const char* kDumpFile = "/data/local/tmp/tovak_ui.xml";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string after_last(std::string_view value, char sep) {
    size_t pos = value.rfind(sep);
    return std::string(pos == std::string_view::npos ? value : value.substr(pos + 1));
}

// Calls visit(name, raw value) for each attribute of one tag text, in order.
template <class Visit>
void for_each_attribute(std::string_view tag, Visit&& visit) {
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
        const std::string_view name = tag.substr(i, j - i);
        size_t q = j + 1;
        if (q >= n || (tag[q] != '"' && tag[q] != '\'')) {
            i = j + 1;
            continue;
        }
        const size_t close = tag.find(tag[q], q + 1);
        visit(name, tag.substr(q + 1, close == std::string_view::npos ? std::string_view::npos : close - q - 1));
        if (close == std::string_view::npos) break;
        i = close + 1;
    }
}

// The raw values of the attributes an element is made of; a later one of the same name wins.
struct NodeAttributes {
    std::optional<std::string_view> text, desc, resource_id, klass, clickable, enabled, checked, focused, scrollable,
        bounds;

    explicit NodeAttributes(std::string_view tag) {
        for_each_attribute(tag, [this](std::string_view name, std::string_view value) {
            if (std::optional<std::string_view>* slot = field(name)) *slot = value;
        });
    }

    std::optional<std::string_view>* field(std::string_view name) {
        switch (name.size()) {
            case 4: return name == "text" ? &text : nullptr;
            case 5: return name == "class" ? &klass : nullptr;
            case 6: return name == "bounds" ? &bounds : nullptr;
            case 7:
                if (name == "enabled") return &enabled;
                if (name == "checked") return &checked;
                if (name == "focused") return &focused;
                return nullptr;
            case 9: return name == "clickable" ? &clickable : nullptr;
            case 10: return name == "scrollable" ? &scrollable : nullptr;
            case 11: return name == "resource-id" ? &resource_id : nullptr;
            case 12: return name == "content-desc" ? &desc : nullptr;
            default: return nullptr;
        }
    }
};

struct Bounds {
    int32_t x1, y1, x2, y2;
};

// The digits at `at` as a number; advances past them. None without a digit.
std::optional<std::string_view> digits_at(std::string_view s, size_t& at) {
    const size_t from = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == from) return std::nullopt;
    return s.substr(from, at - from);
}

// The first "[x1,y1][x2,y2]" of the value (digits only); none when there is
// none, or when the first has a number beyond 32 bits.
std::optional<Bounds> parse_bounds(std::string_view value) {
    for (size_t start = value.find('['); start != std::string_view::npos; start = value.find('[', start + 1)) {
        size_t at = start + 1;
        std::string_view parts[4];
        bool matched = true;
        for (int k = 0; k < 4 && matched; ++k) {
            auto d = digits_at(value, at);
            const char after = k % 2 == 0 ? ',' : ']';
            matched = d && at < value.size() && value[at] == after;
            if (!matched) break;
            parts[k] = *d;
            ++at;
            if (k == 1) {
                matched = at < value.size() && value[at] == '[';
                ++at;
            }
        }
        if (!matched) continue;
        int32_t v[4];
        for (int k = 0; k < 4; ++k) {
            auto n = parse_i32_digits(std::string(parts[k]));
            if (!n) return std::nullopt;
            v[k] = *n;
        }
        return Bounds{v[0], v[1], v[2], v[3]};
    }
    return std::nullopt;
}

std::string decoded(const std::optional<std::string_view>& raw) {
    if (!raw) return {};
    return raw->find('&') == std::string_view::npos ? std::string(*raw) : decode_entities(*raw);
}

// The element of one node, or nothing when the keep rule drops it.
std::optional<Json> node_element(const NodeAttributes& a, bool interactive) {
    auto flag = [](const std::optional<std::string_view>& v, bool absent) { return v ? *v == "true" : absent; };
    auto bounds = a.bounds ? parse_bounds(*a.bounds) : std::nullopt;
    if (!bounds) return std::nullopt;
    const int64_t width = int64_t(bounds->x2) - bounds->x1;
    const int64_t height = int64_t(bounds->y2) - bounds->y1;
    if (width < 1 || height < 1) return std::nullopt;

    const std::string full_class = decoded(a.klass);
    const bool editable = full_class.find("EditText") != std::string::npos;
    const bool clickable = flag(a.clickable, false);
    const bool scrollable = flag(a.scrollable, false);
    std::string text = decoded(a.text), desc = decoded(a.desc);
    bool keep = editable || clickable || scrollable;
    if (!keep && !interactive) keep = !is_blank(text) || !is_blank(desc);
    if (!keep) return std::nullopt;

    // Built key by key in sorted order (no temporary lists): a dump holds thousands.
    const int64_t x = bounds->x1, y = bounds->y1;
    Json rect = Json::object();
    auto& r = rect.get_ref<Json::object_t&>();
    r.emplace_hint(r.end(), "center_x", x + width / 2);
    r.emplace_hint(r.end(), "center_y", y + height / 2);
    r.emplace_hint(r.end(), "height", height);
    r.emplace_hint(r.end(), "width", width);
    r.emplace_hint(r.end(), "x", x);
    r.emplace_hint(r.end(), "y", y);
    Json element = Json::object();
    auto& e = element.get_ref<Json::object_t&>();
    e.emplace_hint(e.end(), "checked", flag(a.checked, false));
    e.emplace_hint(e.end(), "class", after_last(full_class, '.'));
    e.emplace_hint(e.end(), "clickable", clickable);
    e.emplace_hint(e.end(), "desc", std::move(desc));
    e.emplace_hint(e.end(), "editable", editable);
    e.emplace_hint(e.end(), "enabled", flag(a.enabled, true));
    e.emplace_hint(e.end(), "focused", flag(a.focused, false));
    e.emplace_hint(e.end(), "rect", std::move(rect));
    e.emplace_hint(e.end(), "resource_id", after_last(decoded(a.resource_id), '/'));
    e.emplace_hint(e.end(), "scrollable", scrollable);
    e.emplace_hint(e.end(), "text", std::move(text));
    return element;
}

}  // namespace

std::optional<std::string_view> hierarchy_in(std::string_view output) {
    size_t start = output.find("<?xml");
    if (start == std::string_view::npos) start = output.find("<hierarchy");
    if (start == std::string_view::npos) return std::nullopt;
    std::string_view rest = output.substr(start);
    const size_t open = rest.find("<hierarchy");
    if (open == std::string_view::npos) return std::nullopt;
    const size_t open_end = rest.find('>', open);
    if (open_end == std::string_view::npos) return std::nullopt;
    // A screen with nothing on it may be written as one tag that closes itself.
    if (rest[open_end - 1] == '/') return rest.substr(0, open_end + 1);
    const std::string_view close = "</hierarchy>";
    size_t end = rest.rfind(close);
    if (end == std::string_view::npos || end < open_end) return std::nullopt;
    return rest.substr(0, end + close.size());
}

std::optional<std::string> dump_tool_error(std::string_view output) {
    for (const std::string& line : split_lines(output)) {
        std::string_view text = trim_unicode(line);
        if (text.starts_with("ERROR:")) return trimmed_text(output);
    }
    return std::nullopt;
}

std::string no_hierarchy_reason(std::string_view output) {
    if (is_blank(output)) return "the dump was empty";
    if (output.find("<hierarchy") != std::string_view::npos || output.find("<?xml") != std::string_view::npos)
        return "the dump was cut short (no closing </hierarchy>)";
    constexpr size_t kShown = 300;
    const std::u32string text = code_points(trim_unicode(output));
    std::string out;
    for (size_t i = 0; i < text.size() && i < kShown; ++i) append_utf8(out, text[i]);
    if (text.size() > kShown) out += "...";
    return out;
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
    for_each_attribute(tag, [&out](std::string_view name, std::string_view raw) {
        std::string value = decode_entities(raw);
        for (auto& [k, v] : out)
            if (k == name) {
                v = std::move(value);
                return;
            }
        out.emplace_back(std::string(name), std::move(value));
    });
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
        auto element = node_element(NodeAttributes(xml.substr(tag_start, close - tag_start)), interactive);
        if (!element) continue;
        (*element)["ref"] = "@m" + std::to_string(out.size() + 1);
        out.push_back(std::move(*element));
        if (out.size() >= max_elements) break;
    }
    return out;
}

Json read_ui_elements(const std::string& serial, bool interactive, uint64_t max_elements) {
    std::string output;
    std::optional<std::string_view> xml;
    try {
        output = run_adb_text(serial, {"exec-out", "uiautomator", "dump", "/dev/tty"});
        xml = hierarchy_in(output);
    } catch (const AdbTimeout&) {
        throw;
    } catch (const Error&) {
        // The file route below is tried instead.
    }
    if (!xml) {
        // uiautomator reports a screen it cannot read ("ERROR: could not get
        // idle state.") on its output, and adb may still exit with 0: the
        // file, if any, is then an older screen's.
        const std::string dumped = run_adb_text(serial, {"shell", "uiautomator", "dump", kDumpFile});
        if (auto error = dump_tool_error(dumped)) throw Error("The phone's UI dump failed: " + *error);
        output = run_adb_text(serial, {"shell", "cat", kDumpFile});
        try {
            run_adb_text(serial, {"shell", "rm", "-f", kDumpFile});
        } catch (const AdbTimeout&) {
            throw;
        } catch (const Error&) {
        }
        xml = hierarchy_in(output);
        if (!xml) throw Error("The phone's UI dump gave no view hierarchy: " + no_hierarchy_reason(output));
    }
    Json list = Json::array();
    list.get_ref<Json::array_t&>() = parse_ui_elements(*xml, interactive, max_elements);
    return list;
}

Json dump_ui(LoadedSession& session, const OptText& serial_opt, bool interactive, uint64_t max_elements) {
    const std::string serial = resolve_serial(serial_opt, session.data);
    Json list = read_ui_elements(serial, interactive, max_elements);
    // The refs go to the session as text, each element printed once: a dump
    // may list thousands, and a second tree of them would double the memory.
    std::string refs;
    // Room enough for elements of ordinary length, so that it is not copied
    // as it grows (room never written takes no memory).
    refs.reserve(64 + list.size() * 512);
    refs += '{';
    for (const auto& e : list.get_ref<const Json::array_t&>()) {
        if (refs.size() > 1) refs += ',';
        refs += to_compact(e["ref"]);
        refs += ':';
        refs += to_compact(phone_ref(e, serial));
    }
    refs += '}';
    session.data.mobile_serial = serial;
    session::set_ref_table_text(session, session::kMobileRefs, std::move(refs), list.size());
    save_quietly(session);
    const size_t count = list.size();
    return {{"serial", serial}, {"count", count}, {"elements", std::move(list)}};
}

}  // namespace tovak::mobile
