// `web select`: choosing an option of a <select> element.
#include "core/web/actions.h"
#include "core/web/cdp.h"
#include "core/web/page_scripts.h"
#include "support/json.h"
#include "support/unicode.h"

namespace tovak::web {

namespace {

bool is_true(const Json& object, const char* key) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

namespace {

// A function of the page that picks the option of the <select> `el` whose value
// is `value`, else whose trimmed text is it or whose text holds it (ignoring
// case), fires input and change, and answers what it chose. A disabled select,
// or a disabled option (or one in a disabled group), is left as it is: a user
// could not choose it, and the page does not expect it ({disabled: tag}). An
// element without options is no list at all ({no_list: tag}).
std::string pick_option_function(const std::string& value) {
    return "((el) => { const want = " + js_string_literal(value) +
           "; if (!el.options) return {found: true, matched: false, no_list: el.tagName.toLowerCase()};"
           " if (el.matches(':disabled')) return {found: true, matched: false, disabled: 'select'};"
           " const opts = Array.from(el.options || []); const lower = want.toLowerCase();"
           " const byVal = opts.find(o => o.value === want);"
           " const byTxt = opts.find(o => o.text.trim() === want) ||"
           " opts.find(o => o.text.trim().toLowerCase() === lower);"
           " const partial = lower === '' ? [] : opts.filter(o => o.text.toLowerCase().includes(lower));"
           " if (!byVal && !byTxt && partial.length > 1)"
           " return {found: true, matched: false, several: partial.slice(0, 10).map(o => o.text.trim())};"
           " const chosen = byVal || byTxt || partial[0]; if (!chosen) return {found: true, matched: false};"
           " if (chosen.matches(':disabled')) return {found: true, matched: false, disabled: 'option'};"
           " el.value = chosen.value; chosen.selected = true;"
           " el.dispatchEvent(new Event('input', {bubbles: true}));"
           " el.dispatchEvent(new Event('change', {bubbles: true}));"
           " return {found: true, matched: true, value: el.value, text: chosen.text}; })";
}

// The same for the element a ref was bound to, looked for where the listing
// found it (its frame or shadow root) and only while it still looks as it did.
std::string select_ref_option_script(const LocateQuery& query, const std::string& value) {
    return "(() => { let node = null; const element = " + locate_element_script(query, "((n) => { node = n; })") +
           "; if (!node) return {found: false, element}; return " + pick_option_function(value) + "(node); })()";
}

}  // namespace

std::string select_option_script(const std::string& selector, const std::string& value) {
    return "(() => { const el = document.querySelector(" + js_string_literal(selector) +
           "); if (!el) return {found: false}; return " + pick_option_function(value) + "(el); })()";
}

Json select_option(session::LoadedSession& session, const std::string& target, const std::string& value,
                   std::optional<uint16_t> port_option, const OptText& tab_query) {
    std::string selector = target;
    const std::string trimmed(trim_unicode(target));
    // A ref's selector holds within the frame or shadow root its element was
    // found in: from the top of the page it could name another <select>.
    std::optional<ResolvedTarget> ref;
    if (classify_target(trimmed) == TargetKind::ref) {
        ResolvedTarget t;
        try {
            resolve_target(session, trimmed, {}, t);
        } catch (const Error&) {
            // The text itself goes to the page as a selector; the page reports it.
        }
        if (t.stored_ref) {
            if (t.locate.selector) selector = *t.locate.selector;
            ref = std::move(t);
        }
    }
    const uint16_t port = resolve_cdp_port(port_option, session.data.web_cdp_port);
    auto [cdp, tab] = connect_page(port, tab_query, session.data.web_target_id);
    const std::string script =
        ref ? select_ref_option_script(ref->locate, value) : select_option_script(selector, value);
    Json result = evaluate_with_selector(cdp, script, selector);
    const std::string not_found = "Select element '" + selector + "' not found";
    if (!is_true(result, "found")) {
        if (ref) throw_not_found(not_found, member_or_null(result, "element"), ref->locate, ref->stored_ref);
        throw Error(not_found);
    }
    if (const Json& several = member_or_null(result, "several"); several.is_array()) {
        // A part of several options' texts names none of them.
        std::string names;
        for (const Json& name : several) {
            names += (names.empty() ? "" : ", ") + (name.is_string() ? name.get<std::string>() : "");
        }
        throw Error("Option '" + value + "' matches several options inside '" + selector + "': " + names);
    }
    if (const std::string disabled = string_member(result, "disabled"); disabled == "select") {
        throw Error("Select element '" + selector + "' is disabled: nothing was selected");
    } else if (disabled == "option") {
        throw Error("Option '" + value + "' inside '" + selector + "' is disabled: nothing was selected");
    }
    const std::string option_not_found = "Option '" + value + "' not found inside '" + selector + "'";
    if (const std::string tag = string_member(result, "no_list"); !tag.empty()) {
        throw Error(option_not_found + ": the <" + tag +
                    "> it names is no list with options (<select>); a list the page draws itself opens with `tovak "
                    "web click` on it, and its option is clicked the same way");
    }
    if (!is_true(result, "matched")) throw Error(option_not_found);
    return Json{{"backend", "cdp"}, {"port", port}, {"target_id", tab.id}, {"result", std::move(result)}};
}

}  // namespace tovak::web
