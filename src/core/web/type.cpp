// `web type`: text put into a page input with DevTools (click, clear, insert,
// Enter), else through the desktop.
#include <map>
#include <thread>

#include "core/ui/commands.h"
#include "core/web/actions.h"
#include "core/web/cdp.h"
#include "core/web/os_fallback.h"
#include "support/json.h"
#include "support/unicode.h"

namespace tovak::web {

namespace {

using std::chrono::milliseconds;

// Some pages make an element editable only after a click has been handled
// (an input swapped in and focused by a framework): they get this long.
constexpr milliseconds kEditableGrace{600};
constexpr milliseconds kEditablePoll{30};
// How long the check sent with the text waits for the field to change.
constexpr milliseconds kChangeWait{1500};

// Page helpers of typing: `printOf(el)` stands for the content of an element
// that takes typed text (its length and a hash, so a large field does not
// travel), null for any other; `printText(s)` for a content `s`.
constexpr std::string_view kPrintJs = R"JS(const printText = (s) => {
    let h = 0x811c9dc5;
    for (let i = 0; i < s.length; i++) { h ^= s.charCodeAt(i); h = Math.imul(h, 0x01000193); }
    return s.length + ':' + (h >>> 0);
  };
  const printOf = (el) => {
    if (!el) return null;
    const NO_TEXT = new Set(['button', 'submit', 'reset', 'checkbox', 'radio', 'file', 'image', 'hidden', 'range',
                             'color']);
    const tag = el.tagName.toLowerCase();
    const field = (tag === 'textarea' || (tag === 'input' && !NO_TEXT.has(String(el.type).toLowerCase()))) &&
      !el.disabled && !el.readOnly;
    if (!el.isContentEditable && !field) return null;
    return printText(el.isContentEditable ? String(el.textContent || '')
                                          : String(el.value === undefined ? '' : el.value));
  };)JS";

// `focused()` is the focused element through open shadow roots and
// same-origin frames ({opaque: true, frame} at a frame of another origin,
// whose document this script cannot read); `focusedOne()` the element itself,
// or that frame's element.
constexpr std::string_view kFocusedJs = R"JS(const focused = () => {
    let el = document.activeElement;
    for (;;) {
      if (el && el.shadowRoot && el.shadowRoot.activeElement) { el = el.shadowRoot.activeElement; continue; }
      if (el && (el.tagName === 'IFRAME' || el.tagName === 'FRAME')) {
        let doc = null;
        try { doc = el.contentDocument; } catch (e) { doc = null; }
        if (!doc) return { opaque: true, frame: el };
        el = doc.activeElement;
        continue;
      }
      return { el };
    }
  };
  const focusedOne = () => { const f = focused(); return (f.opaque ? f.frame : f.el) || null; };)JS";

// Sent with the locate, before it: the element focused before the click
// (or the frame of another origin the focus is in), kept in a holder {el} in
// the inspector's hands, so that the look after the click can tell whether
// the focus is still on that same element. Sent first: a focus the page moves
// between the two then makes the click's own field look unchosen (nothing is
// typed) rather than another field chosen, which would take the page moving
// the focus back.
std::string focus_before_script() {
    return "(() => { " + std::string(kFocusedJs) + " return { el: focusedOne() }; })()";
}

// `then` of the locate: whether the element focused now is the target, lies
// in it, holds it or is the control of the label the target is or lies in;
// the focus staying there through the click is then what the click chose.
std::string focus_chosen_then() {
    return std::string(kFocusedJs) +
           " const was = focusedOne(); const targetLabel = labelOf(node);"
           " out.focus_on_target = !!was && (holds(node, was) || holds(was, node) ||"
           " (targetLabel !== null && targetLabel.control === was));";
}

// The field typing goes into: the focused element, emptied first with
// `clear` (a field's value set empty; an editable element's content
// selected, `whole` in the holder, so that the text replaces it as a user's
// select-all and typing would). It comes back as a holder {el, tag, print,
// whole} that stays in the inspector's hands (never in the page's reach), as
// the focused tag's name when that element takes no text, as the frame
// element the focus went into when that frame's document is another
// origin's, or, with `compare`, as "stayed <tag>" when the focus is on a
// field or in such a frame that held it before the click (`this.el`, from
// focus_before_script) and the click did not choose (`chosen` false):
// nothing is emptied then.
std::string focused_field_body(bool clear, bool compare) {
    return std::string(kPrintJs) + " " + std::string(kFocusedJs) + " const f = focused();" +
           (compare ? " const stayed = !chosen && !!this.el && focusedOne() === this.el;" : " const stayed = false;") +
           " if (f.opaque) return stayed ? 'stayed ' + f.frame.tagName.toLowerCase() : f.frame;"
           " const tag = f.el ? f.el.tagName.toLowerCase() : 'nothing'; let print = printOf(f.el);"
           " if (print === null) return tag;"
           " if (stayed) return 'stayed ' + tag;"
           " let whole = false;" +
           (clear ? std::string(" if (!f.el.isContentEditable) { f.el.value = '';"
                                " f.el.dispatchEvent(new Event('input', {bubbles:true})); print = printOf(f.el); }"
                                " else { const doc = f.el.ownerDocument; const range = doc.createRange();"
                                " range.selectNodeContents(f.el); const sel = doc.defaultView.getSelection();"
                                " sel.removeAllRanges(); sel.addRange(range); whole = true; }")
                  : std::string()) +
           " return { el: f.el, tag, print, whole };";
}

std::string focused_field_script(bool clear) {
    return "(() => { " + focused_field_body(clear, false) + " })()";
}

std::string focused_field_function(bool clear) {
    return "function(chosen) { " + focused_field_body(clear, true) + " }";
}

// Called on the holder: whether the text arrived, {tag, arrived, emptied}: the
// field's content changed; for an editable element whose whole content was
// selected, the content is not empty (the text did not go the way of the
// old) and either changed or the selection collapsed (the text replaced the
// same text). With `wait`, the answer waits (up to a limit) for the text to
// arrive, so the call can go out together with the text: whichever the page
// handles first, the answer reports the text only once the field shows it.
// The call usually runs first; the text's input event, once every handler of
// the page has seen it (the window is the last stop of its way up), ends the
// wait at once. The poll covers a page that stops the event on its way.
std::string typed_result_function(bool wait) {
    return "function() { " + std::string(kPrintJs) +
           " const el = this.el; const before = this.print; const tag = this.tag; const whole = this.whole === true;"
           " const collapsed = () => { const root = el.getRootNode();"
           " const sel = root.getSelection ? root.getSelection() : el.ownerDocument.getSelection();"
           " return !sel || sel.isCollapsed; };"
           " const arrived = () => { if (!el || before === null) return null; const now = printOf(el);"
           " return whole ? now !== printText('') && (now !== before || collapsed()) : now !== before; };"
           " const result = () => ({ tag, arrived: arrived(), emptied: whole && printOf(el) === printText('') });"
           " const wait = " + std::string(wait ? "true" : "false") + ";"
           " if (!wait || !el || before === null) return result();"
           " const start = Date.now(); const win = el.ownerDocument && el.ownerDocument.defaultView;"
           " const listen = (on) => { try { if (win) win[on ? 'addEventListener' : 'removeEventListener']('input', look); }"
           " catch (e) {} };"
           " let done, timer = 0;"
           " const look = () => { clearTimeout(timer);"
           " if (arrived() || Date.now() - start > " + std::to_string(kChangeWait.count()) + ") {"
           " listen(false); done(result()); }"
           " else timer = setTimeout(look, 10); };"
           " return new Promise((resolve) => { done = resolve; listen(true); look(); }); }";
}

Json call_on_holder(const std::string& holder, bool wait) {
    return Json{{"objectId", holder},
                {"functionDeclaration", typed_result_function(wait)},
                {"awaitPromise", wait},
                {"returnByValue", true}};
}

Json typed_value(const Json& result) {
    throw_if_script_threw(result);
    const Json::json_pointer value("/result/value");
    return result.is_object() && result.contains(value) ? result.at(value) : Json(nullptr);
}

bool unchanged(const Json& typed) {
    const Json& arrived = member_or_null(typed, "arrived");
    return arrived.is_boolean() && !arrived.get<bool>();
}

// Where the text goes: the holder of an editable field, else the tag the
// focus is on.
struct FocusedField {
    std::optional<std::string> holder;  // the inspector's id of the holder
    std::string tag;
    std::string child;  // the attached session the holder lives in; empty: the page's
    bool stayed = false;  // `tag` is a field the focus held before the click, which the click did not choose
};

// The focus before the click: the inspector's id of the holder
// focus_before_script made (empty: none, the focus is not compared), and
// whether the locate found that focus on the target (or in it, around it,
// or on the control of its label).
struct FocusBefore {
    std::string holder;
    bool on_target = false;
};

// Frames inside frames the focus may pass through to its field.
constexpr int kFrameDepthLimit = 8;
constexpr milliseconds kAttachWait{1000};

std::string string_or(const Json& object, const char* key, const std::string& fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

[[noreturn]] void throw_unreadable_frame() {
    throw PageRefusal("The focus went into a frame of another origin that cannot be read, so whether the text "
                      "arrives cannot be checked; nothing was typed");
}

// Where the next look for the focused field runs once the focus went into a
// frame of another origin: a world of tovak's own in that frame (its scripts
// cannot reach it) when the frame runs in the page's process, else a session
// attached to the frame's own target. `scope` is the evaluation's parameters
// and `child` the session, both changed in place; `worlds` keeps the worlds
// made, by frame, so that a second look makes none.
using FrameWorlds = std::map<std::string, Json>;
void enter_frame(CdpSession& cdp, const std::string& frame_object, Json& scope, std::string& child,
                 FrameWorlds& worlds) {
    const Json described = cdp_call(cdp, "DOM.describeNode", Json{{"objectId", frame_object}}, kEvaluateTimeout, child);
    const std::string frame_id = string_member(member_or_null(described, "node"), "frameId");
    if (frame_id.empty()) throw_unreadable_frame();
    if (auto known = worlds.find(frame_id); known != worlds.end()) {
        scope["contextId"] = known->second;
        return;
    }
    try {
        const Json world = cdp_call(cdp, "Page.createIsolatedWorld",
                                    Json{{"frameId", frame_id}, {"worldName", "tovak typing check"}}, kEvaluateTimeout,
                                    child);
        if (auto context = world.find("executionContextId"); context != world.end() && context->is_number_integer()) {
            scope["contextId"] = *context;
            worlds[frame_id] = *context;
            return;
        }
    } catch (const ws::ConnectionLost&) {
        throw;
    } catch (const Error&) {
        // Not a frame of this process: it is a target of its own.
    }
    if (!cdp.attached.contains(frame_id)) {
        cdp_call(cdp, "Target.setAutoAttach",
                 Json{{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}}, kPageCallTimeout,
                 child);
        const auto until = std::chrono::steady_clock::now() + kAttachWait;
        while (!cdp.attached.contains(frame_id) && std::chrono::steady_clock::now() < until) {
            cdp_wait_event(cdp, std::chrono::ceil<milliseconds>(until - std::chrono::steady_clock::now()),
                           {"Target.attachedToTarget"});
        }
        if (!cdp.attached.contains(frame_id)) throw_unreadable_frame();
    }
    child = cdp.attached.at(frame_id);
    scope.erase("contextId");
}

// The first look runs on the holder of the focus before the click, to
// compare; a page the click replaced (a link followed) holds that focus no
// more, and is looked at as any other.
FocusedField focused_field(CdpSession& cdp, bool clear, FrameWorlds& worlds, FocusBefore& before) {
    Json scope{{"expression", focused_field_script(clear)}, {"returnByValue", false}};
    std::string child;
    for (int depth = 0; depth <= kFrameDepthLimit; ++depth) {
        Json result;
        if (depth == 0 && !before.holder.empty()) {
            try {
                result = cdp_call(cdp, "Runtime.callFunctionOn",
                                  Json{{"objectId", before.holder},
                                       {"functionDeclaration", focused_field_function(clear)},
                                       {"arguments", Json::array({Json{{"value", before.on_target}}})},
                                       {"returnByValue", false}},
                                  kEvaluateTimeout);
            } catch (const ws::ConnectionLost&) {
                throw;
            } catch (const Error& e) {
                // The page's answer that the holder is gone; a dialog or a
                // page that does not answer stops the command as before.
                if (cdp.pending_dialog || !e.message().starts_with("CDP error")) throw;
                before.holder.clear();
            }
        }
        if (result.is_null()) result = cdp_call(cdp, "Runtime.evaluate", scope, kEvaluateTimeout, child);
        throw_if_script_threw(result);
        const Json& object = member_or_null(result, "result");
        const std::string id = string_member(object, "objectId");
        if (!id.empty() && string_member(object, "subtype") == "node") {
            enter_frame(cdp, id, scope, child, worlds);
            continue;
        }
        if (!id.empty()) return {id, "", child};
        auto value = object.is_object() ? object.find("value") : object.end();
        if (object.is_object() && value != object.end() && value->is_string()) {
            // No tag name holds a space.
            constexpr std::string_view kStayed = "stayed ";
            const std::string& text = value->get_ref<const std::string&>();
            if (text.starts_with(kStayed)) return {std::nullopt, text.substr(kStayed.size()), child, true};
            return {std::nullopt, text, child};
        }
        return {};
    }
    throw_unreadable_frame();
}

}  // namespace

ResolvedTarget resolve_type_target(const session::LoadedSession& session, const TypeRequest& r) {
    ResolvedTarget t;
    t.locate.selector = r.selector;
    t.locate.text = r.label ? r.label : r.placeholder;
    resolve_target(session, r.target, {"aria_label", "placeholder", "text"}, t);
    return t;
}

Json cdp_type_into(uint16_t port, const OptText& tab_query, const OptText& saved, const LocateQuery& locate,
                   bool clear, const std::string& text, bool enter, const std::optional<Json>& stored_ref) {
    auto [cdp, tab] = connect_page(port, tab_query, saved);
    LocateQuery request = locate;
    request.role.reset();
    request.index = 0;
    // The focus before the click, held for the look after it, goes out with
    // the locate and is answered before it.
    const bool hold_focus = !cdp.pending_dialog;
    const uint64_t focus_before =
        hold_focus ? cdp_send(cdp, "Runtime.evaluate",
                              Json{{"expression", focus_before_script()}, {"returnByValue", false}})
                   : 0;
    const Json located =
        evaluate_with_selector(cdp, locate_then_script(request, focus_chosen_then()), request.selector);
    const Json element = located.is_object() ? located.value("element", Json(nullptr)) : Json(nullptr);
    if (!is_found(element)) throw_not_found("Target input element not found in DOM", element, request, stored_ref);
    throw_if_covered(located, "nothing was typed");
    FocusBefore before;
    if (hold_focus) {
        const Json held = cdp_await(cdp, focus_before, "Runtime.evaluate", kEvaluateTimeout);
        throw_if_script_threw(held);
        before.holder = string_member(member_or_null(held, "result"), "objectId");
        const Json& on_target = member_or_null(located, "focus_on_target");
        before.on_target = on_target.is_boolean() && on_target.get<bool>();
    }
    const double cx = number_member(element, "cx");
    const double cy = number_member(element, "cy");

    // Each step stops short when the one before opened a dialog: the page
    // takes nothing more until it is answered, and the next command says so.
    const auto blocked = [&] {
        if (cdp.pending_dialog) throw Error(dialog_error_text(*cdp.pending_dialog));
    };
    bring_to_front_unless(cdp, located);
    // A real click, so the page's own handlers run and the caret lands where
    // a user's click would put it.
    for (const char* type : {"mousePressed", "mouseReleased"}) {
        cdp_call(cdp, "Input.dispatchMouseEvent",
                 Json{{"type", type}, {"x", cx}, {"y", cy}, {"button", "left"}, {"clickCount", 1}}, kPageCallTimeout);
        blocked();
    }
    // The text goes to the field the click focused. An element the click
    // makes editable a moment later (a field swapped in and focused) is waited for.
    // A focus that stayed on a field the click did not choose (a button that
    // keeps the focus where it was, as a rich editor's toolbar does) is no
    // field of the target's: a handler may still move it, and the text goes
    // nowhere else.
    FrameWorlds worlds;
    FocusedField field = focused_field(cdp, clear, worlds, before);
    for (const auto until = std::chrono::steady_clock::now() + kEditableGrace;
         !field.holder && std::chrono::steady_clock::now() < until;) {
        blocked();
        std::this_thread::sleep_for(kEditablePoll);
        field = focused_field(cdp, clear, worlds, before);
    }
    if (field.stayed) {
        throw PageRefusal("Target element <" + string_or(element, "tag", "?") +
                          "> did not take the focus: it stayed on another <" + field.tag + ">; nothing was typed");
    }
    if (!field.holder) {
        const std::string focused = field.tag.empty() ? "nothing" : field.tag;
        const bool field_tag = focused == "input" || focused == "textarea";
        const std::string where = field_tag
                                      ? "the focus is on a read-only, disabled or non-text <" + focused + ">"
                                      : "the focus is on <" + focused + ">, no input, text area or editable element";
        throw PageRefusal("Target element <" + string_or(element, "tag", "?") + "> takes no text: after the click " +
                          where);
    }
    blocked();
    // Judged on that field even when the page moved the focus on (a code
    // box that passes it to the next): its content must have changed.
    const uint64_t insert = cdp_send(cdp, "Input.insertText", Json{{"text", text}});
    const uint64_t check =
        cdp_send(cdp, "Runtime.callFunctionOn", call_on_holder(*field.holder, !text.empty()), field.child);
    cdp_await(cdp, insert, "Input.insertText", kPageCallTimeout);
    // An input handler that opened a dialog has taken the text; the page
    // answers nothing more until the dialog is.
    blocked();
    Json typed = typed_value(cdp_await(cdp, check, "Runtime.callFunctionOn", kEvaluateTimeout));
    if (!text.empty() && unchanged(typed)) {
        // The wait may have ended before a slow page took the text: the last word
        // is the field's content now that the text was delivered.
        typed = typed_value(
            cdp_call(cdp, "Runtime.callFunctionOn", call_on_holder(*field.holder, false), kEvaluateTimeout,
                     field.child));
    }
    if (!text.empty() && unchanged(typed)) {
        const Json& emptied = member_or_null(typed, "emptied");
        throw PageRefusal("The text did not reach the <" + string_or(typed, "tag", "?") + "> field: " +
                          (emptied.is_boolean() && emptied.get<bool>() ? "its content was left empty"
                                                                       : "its content did not change"));
    }
    if (enter) {
        blocked();
        // keydown alone fires no keypress, and a form is submitted on the
        // keypress: the char event makes it the Enter a user presses.
        const Json key{{"windowsVirtualKeyCode", 13}, {"key", "Enter"}, {"code", "Enter"}};
        const Json events[] = {{{"type", "rawKeyDown"}, {"text", "\r"}}, {{"type", "char"}, {"text", "\r"}},
                               {{"type", "keyUp"}}};
        for (const Json& event : events) {
            // An Enter that opened a dialog (a form's submit handler) has done its work.
            if (cdp.pending_dialog) break;
            Json params = key;
            params.update(event);
            cdp_call(cdp, "Input.dispatchKeyEvent", std::move(params), kPageCallTimeout);
        }
    }
    return Json{{"backend", "cdp"},
                {"method", "Input.insertText"},
                {"port", port},
                {"target_id", tab.id},
                {"typed_chars", utf8_char_count(text)},
                {"clear", clear},
                {"press_enter", enter},
                {"element", element}};
}

namespace {

// The desktop route of typing: UI Automation by the locate text, else the
// click chain and keystrokes.
Json desktop_typing(session::LoadedSession& session, const TypeRequest& r, const ResolvedTarget& t,
                    const OsDesktop& desktop, const std::string& reason) {
    // Keystrokes send a line break as Enter and a tab as Tab, which submit a form
    // or move on to the next field; the page route inserts them as text.
    if (r.text.find_first_of("\r\n\t") != std::string::npos)
        throw Error("The desktop route types by keystrokes, which would send the text's line break or tab as Enter "
                    "or Tab (submitting a form or moving to another field): nothing was typed");
    const WindowInfo window = desktop.browser_window(r.window, r.tab);
    try {
        desktop.focus(window.hwnd);
    } catch (const Error&) {
    }
    desktop.sleep_ms(80);
    if (t.locate.text) {
        try {
            Json result = desktop.uia_type(window.hwnd, *t.locate.text, r.text, r.enter);
            return Json{{"backend", "os_fallback_uia"},
                        {"fallback_used", true},
                        {"fallback_reason", reason},
                        {"window", win32::window_info_to_json(window)},
                        {"result", std::move(result)}};
        } catch (const ui::EnterNotPressed&) {
            throw;  // the text is in the field: typing it again would double it
        } catch (const ui::DisabledElement& e) {
            throw stopped_at_disabled(reason, e);
        } catch (const Error&) {
        }
    }
    Json click = os_fallback_click(session, desktop, r.window, r.tab, t.locate.text, t.screen_rect, "left", false,
                                   reason);
    desktop.sleep_ms(50);
    Json typed = desktop.type_keys(r.text, 2, r.clear, r.enter);
    return Json{{"backend", "os_fallback_keyboard"},
                {"fallback_used", true},
                {"fallback_reason", reason},
                {"click", std::move(click)},
                {"typed", std::move(typed)}};
}

}  // namespace

Json type_text(session::LoadedSession& session, const TypeRequest& r, const OsDesktop& desktop) {
    const ResolvedTarget t = resolve_type_target(session, r);
    const OptText saved = session.data.web_target_id;
    const uint16_t port = resolve_cdp_port(r.port, session.data.web_cdp_port);
    if (iequals_ascii(r.method, "os")) {
        if (!r.allow_fallback) throw Error("forced os method");
        return desktop_typing(session, r, t, desktop, "forced os method");
    }
    try {
        return cdp_type_into(port, r.tab, saved, t.locate, r.clear, r.text, r.enter, t.stored_ref);
    } catch (const PageRefusal&) {
        throw;  // keystrokes through the desktop would land in the same place
    } catch (const Error& e) {
        if (!r.allow_fallback) throw;
        return after_devtools_failed(e, [&] { return desktop_typing(session, r, t, desktop, e.message()); });
    }
}

Json type_text(session::LoadedSession& session, const TypeRequest& r) {
    return type_text(session, r, system_os_desktop());
}

}  // namespace tovak::web
