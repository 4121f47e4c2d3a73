// Page-action targets and the readers of script results and stored elements.
#include "core/web/actions.h"
#include "support/unicode.h"

namespace tovak::web {

TargetKind classify_target(const std::string& t) {
    if (t.size() >= 2) {
        if (t[0] == '@' && (t[1] == 'w' || t[1] == 'W')) return TargetKind::ref;
        if (t[0] == 'w' || t[0] == 'W') {
            bool digits = true;
            for (size_t i = 1; i < t.size(); ++i) digits = digits && t[i] >= '0' && t[i] <= '9';
            if (digits) return TargetKind::ref;
        }
    }
    if (!t.empty() && (t[0] == '.' || t[0] == '#')) return TargetKind::css;
    if (t.find_first_of("[>") != std::string::npos) return TargetKind::css;
    return TargetKind::text;
}

void resolve_target(const session::LoadedSession& session, const OptText& target,
                    std::initializer_list<const char*> text_keys, ResolvedTarget& t) {
    if (!target) return;
    const std::string trimmed(trim_unicode(*target));
    switch (classify_target(trimmed)) {
        case TargetKind::ref: {
            const Json stored = session::lookup_ref(session, trimmed);
            if (!stored.is_object()) break;
            if (!t.locate.selector) t.locate.selector = nonempty_string(stored, "selector");
            for (const char* key : text_keys) {
                if (!t.locate.text) t.locate.text = nonempty_string(stored, key);
            }
            t.locate.iframe_path = string_items(stored, "iframe_path");
            t.screen_rect = element_screen_rect(stored);
            t.stored_ref = stored;
            break;
        }
        case TargetKind::css:
            if (!t.locate.selector) t.locate.selector = trimmed;
            break;
        case TargetKind::text:
            if (!t.locate.text) t.locate.text = trimmed;
            break;
    }
}

bool is_found(const Json& located) {
    if (!located.is_object()) return false;
    auto it = located.find("found");
    return it != located.end() && it->is_boolean() && it->get<bool>();
}

double number_member(const Json& object, const char* key) {
    if (!object.is_object()) return 0;
    auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : 0;
}

OptText nonempty_string(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

std::vector<std::string> string_items(const Json& object, const char* key) {
    std::vector<std::string> out;
    if (!object.is_object()) return out;
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return out;
    for (const Json& item : *it)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

std::string locate_then_script(const LocateQuery& query, std::string_view then) {
    return "(() => { const element = " + locate_element_script(query) +
           "; const out = {element, front: document.visibilityState === 'visible'}; "
           "if (element && element.found === true) { " +
           std::string(then) + " } return out; })()";
}

const std::string_view kClickAtCentre =
    "const el = document.elementFromPoint(element.cx, element.cy); out.clicked = !!el; if (el) el.click();";

void bring_to_front_unless(CdpSession& cdp, const Json& located) {
    auto front = located.is_object() ? located.find("front") : located.end();
    if (front != located.end() && front->is_boolean() && front->get<bool>()) return;
    try {
        cdp_call(cdp, "Page.bringToFront", Json::object(), std::chrono::seconds(2));
    } catch (const Error&) {
    }
}

}  // namespace tovak::web
