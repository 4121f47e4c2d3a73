// ui tree, ui find, ui inspect and the resolution of an action's target.
#include "core/ui/commands.h"

#include <regex>

#include "support/error.h"
#include "support/unicode.h"

namespace tovak::ui {

namespace {

std::optional<uint64_t> fallback_window(const session::LoadedSession* session) {
    return session ? session->data.active_hwnd : std::nullopt;
}

// Numbers the records @e1.. in order and writes them as JSON.
std::vector<Json> bind_refs(std::vector<UiElement>& elements) {
    std::vector<Json> out;
    out.reserve(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
        elements[i].ref = "@e" + std::to_string(i + 1);
        out.push_back(ui_element_to_json(elements[i]));
    }
    return out;
}

bool is_ref_text(std::string_view text) {
    if (!text.empty() && text[0] == '@') return true;
    if (text.size() < 2 || (text[0] != 'e' && text[0] != 'E')) return false;
    for (char c : text.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

// The name criterion of `ui find`: a case-insensitive substring, failing that a
// case-insensitive regular expression found anywhere in the name. An invalid
// expression matches nothing more than the substring test.
class NameMatcher {
public:
    explicit NameMatcher(const std::string& criterion) : lowered_(to_lower_unicode(criterion)) {
        try {
            regex_.emplace(criterion, std::regex::ECMAScript | std::regex::icase);
        } catch (const std::regex_error&) {
        }
    }
    bool matches(const std::string& name) const {
        if (to_lower_unicode(name).find(lowered_) != std::string::npos) return true;
        if (!regex_) return false;
        try {
            return std::regex_search(name, *regex_);
        } catch (const std::regex_error&) {
            return false;  // too complex to evaluate: no match
        }
    }

private:
    std::string lowered_;
    std::optional<std::regex> regex_;
};

}  // namespace

Json ui_tree(Desktop& desktop, session::LoadedSession* session, const OptText& target, std::optional<uint64_t> hwnd,
             const OptText& title, const OptText& process, std::optional<uint32_t> pid, const WalkLimits& limits) {
    WindowInfo window = desktop.resolve_window(target, hwnd, title, process, pid, fallback_window(session));
    std::vector<UiElement> elements = collect_elements(*desktop.automation(), window.hwnd, limits);
    std::vector<Json> objects = bind_refs(elements);
    if (session) session::store_ui_refs(*session, window.hwnd, objects, window.title);
    return {
        {"window", win32::window_info_to_json(window)},
        {"element_count", objects.size()},
        {"elements", objects},
    };
}

Json ui_find(Desktop& desktop, session::LoadedSession& session, const OptText& name, const OptText& control_type,
             const OptText& automation_id, const OptText& class_name, bool enabled_only, const OptText& target,
             std::optional<uint64_t> hwnd, const OptText& title, uint64_t max_depth) {
    WindowInfo window = desktop.resolve_window(target, hwnd, title, std::nullopt, std::nullopt, session.data.active_hwnd);
    std::vector<UiElement> elements = collect_elements(*desktop.automation(), window.hwnd, {max_depth, 600, false, true});
    std::optional<NameMatcher> name_matcher;
    if (name) name_matcher.emplace(*name);

    std::vector<UiElement> kept;
    for (auto& e : elements) {
        if (enabled_only && !e.enabled) continue;
        if (control_type && !equals_ci(e.control_type, *control_type)) continue;
        if (automation_id && !equals_ci(e.automation_id, *automation_id)) continue;
        if (class_name && !contains_ci(e.class_name, *class_name)) continue;
        if (name_matcher && !name_matcher->matches(e.name)) continue;
        kept.push_back(std::move(e));
    }
    std::vector<Json> matches = bind_refs(kept);
    // No match leaves the earlier refs usable.
    if (!matches.empty()) session::store_ui_refs(session, window.hwnd, matches, window.title);
    return {
        {"window", win32::window_info_to_json(window)},
        {"match_count", matches.size()},
        {"matches", matches},
    };
}

Json ui_inspect(Desktop& desktop, int32_t x, int32_t y) {
    std::unique_ptr<uia::Element> element = desktop.automation()->element_from_point(x, y);
    Json out = ui_element_to_json(element_record(*element, 0, 0));
    out["probe_point"] = {{"x", x}, {"y", y}};
    return out;
}

ResolvedUiTarget resolve_ui_target(const session::LoadedSession& session, const OptText& target, const OptText& name,
                                   std::optional<uint64_t> hwnd) {
    if (!target) return {std::nullopt, name, hwnd};
    std::string trimmed(trim_unicode(*target));
    if (!is_ref_text(trimmed)) return {std::nullopt, name ? name : OptText(trimmed), hwnd};

    Json stored = session::lookup_ref(session, trimmed);
    ResolvedUiTarget out{stored, name, hwnd};
    if (!out.hwnd && stored.is_object()) {
        auto it = stored.find("window_hwnd");
        if (it != stored.end() && it->is_number_integer()) {
            // Unsigned JSON integers are the non-negative ones.
            if (it->is_number_unsigned() && it->get<uint64_t>() != 0) out.hwnd = it->get<uint64_t>();
            else if (!it->is_number_unsigned() && it->get<int64_t>() > 0) out.hwnd = uint64_t(it->get<int64_t>());
        }
    }
    return out;
}

}  // namespace tovak::ui
