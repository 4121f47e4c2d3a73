// Element actions: click, type, scroll, select and toggle.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "core/ui/commands.h"
#include "support/error.h"
#include "support/unicode.h"

namespace tovak::ui {

std::string centre_covered(int32_t x, int32_t y, const std::string& other) {
    return "its centre (" + std::to_string(x) + ", " + std::to_string(y) + ") is covered by the window " + other +
           " of another program";
}

namespace {

bool has_zero_size(const Rect& r) { return r.width == 0 || r.height == 0; }

// A mouse click goes to whatever window is on top at the point: when that is
// another program's, the click would act there. Answers why, or none.
std::optional<std::string> other_program_over(Desktop& desktop, int32_t x, int32_t y, uint64_t window_hwnd) {
    auto other = desktop.other_program_at(x, y, window_hwnd);
    if (!other) return std::nullopt;
    return centre_covered(x, y, *other);
}

std::optional<std::string> other_program_over(Desktop& desktop, const Rect& r, uint64_t window_hwnd) {
    return other_program_over(desktop, r.center_x, r.center_y, window_hwnd);
}

void click_only_if_uncovered(Desktop& desktop, const Rect& r, uint64_t window_hwnd) {
    if (auto why = other_program_over(desktop, r, window_hwnd))
        throw Error("Cannot click the element: " + *why + "; nothing was clicked");
}

// The wheel, like a click, goes to the window under the pointer: over another
// program's window it would scroll that one, and a minimized window is not on
// screen to take it.
void scroll_only_if_reachable(Desktop& desktop, const WindowInfo& window, int32_t x, int32_t y) {
    if (window.state == "minimized")
        throw Error("Cannot scroll: the window '" + window.title + "' is minimized; nothing was scrolled");
    if (auto why = other_program_over(desktop, x, y, window.hwnd))
        throw Error("Cannot scroll: " + *why + "; nothing was scrolled");
}

// A disabled control takes neither its patterns nor input: the mouse at its
// centre reaches the window beneath it.
void refuse_if_disabled(const UiElement& e, const char* nothing_done) {
    if (!e.enabled)
        throw DisabledElement("Target UI element " + e.control_type + " '" + e.name + "' is disabled: " + nothing_done);
}

Json action_result(const UiElement& element, const char* method) {
    return {{"element", ui_element_to_json(element)}, {"method", method}};
}

// Ignores the outcome: these steps only help the action that follows.
template <class F>
void best_effort(F&& f) {
    try {
        f();
    } catch (const std::exception&) {
    }
}

// |clicks| without overflowing at INT32_MIN.
int32_t magnitude(int32_t clicks) {
    int64_t m = std::llabs(int64_t(clicks));
    return int32_t(std::min<int64_t>(m, INT32_MAX));
}

Error unsupported_direction(const std::string& lowered) { return Error("Unsupported scroll direction: " + lowered); }

// The preamble of every element action: the target, then the window it lives in.
struct Prepared {
    ResolvedUiTarget target;
    WindowInfo window;
};

Prepared prepare(Desktop& desktop, const session::LoadedSession& session, const OptText& target, const OptText& name,
                 const OptText& window, std::optional<uint64_t> hwnd, const OptText& title) {
    ResolvedUiTarget resolved = resolve_ui_target(session, target, name, hwnd);
    // The resolved handle goes first, so a ref's own window wins over --window and --title.
    WindowInfo info =
        desktop.resolve_window(window, resolved.hwnd, title, std::nullopt, std::nullopt, session.data.active_hwnd);
    return {std::move(resolved), std::move(info)};
}

// True when the element or something inside it has the keyboard focus (a combo
// box passes its focus on to its edit). The walk is short: a typing target is a
// control, not a window of them.
bool holds_focus(uia::Element& element, int& budget) {
    if (budget-- <= 0) return false;
    if (element.has_keyboard_focus().value_or(false)) return true;
    for (auto child = element.first_child(); child; child = child->next_sibling())
        if (holds_focus(*child, budget)) return true;
    return false;
}

bool holds_focus(uia::Element& element) {
    int budget = 64;
    return holds_focus(element, budget);
}

// Puts the keyboard focus on the element before keys are sent: SetFocus, else a
// click at its centre, whose focus change reaches the element's window some time
// after the input. Keys sent while the focus is elsewhere would go to another
// control (and the typing clears the focused one first), so this answers why
// the focus is not there, or none.
std::optional<std::string> focus_for_keys(Desktop& desktop, uia::Element& live, const UiElement& e,
                                          uint64_t window_hwnd) {
    if (live.set_focus()) {
        desktop.sleep_ms(40);
        if (holds_focus(live)) return std::nullopt;
    }
    if (e.rect.width <= 0 || e.rect.height <= 0)
        return "it did not take the focus and has no bounding box to click";
    if (auto why = other_program_over(desktop, e.rect, window_hwnd))
        return "it did not take the focus and " + *why;
    best_effort([&] { desktop.left_click(e.rect.center_x, e.rect.center_y); });
    // Up to two seconds: the window's thread handles the click when it gets to
    // it, which a busy machine delays.
    for (int i = 0; i < 50; ++i) {
        desktop.sleep_ms(40);
        if (holds_focus(live)) return std::nullopt;
    }
    return std::string("the keyboard focus is elsewhere after SetFocus and a click at its centre");
}

// True when some element inside `element` (not itself) is an Edit: a combo box
// that takes typed text holds one.
bool holds_edit(uia::Element& element, int& budget) {
    for (auto child = element.first_child(); child && budget-- > 0; child = child->next_sibling()) {
        if (control_type_name(child->control_type().value_or(0)) == "Edit") return true;
        if (holds_edit(*child, budget)) return true;
    }
    return false;
}

// Text goes only into a control that takes it: one with the Value pattern, an
// Edit, a Document or a combo box with an edit. Keys sent to anything else act
// on it instead: the space of the text presses a button.
void refuse_if_not_editable(const UiElement& e, uia::Element& live) {
    if (std::find(e.patterns.begin(), e.patterns.end(), "Value") != e.patterns.end()) return;
    if (e.control_type == "Edit" || e.control_type == "Document") return;
    int budget = 64;
    if (e.control_type == "ComboBox" && holds_edit(live, budget)) return;
    throw Error("Cannot type into " + e.control_type + " '" + e.name +
                "': it takes no text (no Value pattern and not an edit field); nothing was typed");
}

// The toggle state once it differs from `before` (a provider may report the
// change a moment after the call), or what it is after two seconds; none when
// it cannot be read.
template <class Read>
std::optional<int32_t> state_after_toggle(Desktop& desktop, const Read& read, std::optional<int32_t> before) {
    std::optional<int32_t> state = read();
    for (int i = 0; i < 40 && state && state == before; ++i) {
        desktop.sleep_ms(50);
        state = read();
    }
    return state;
}

// Toggles by `act` towards the state asked for and answers the state read at
// the end. A three-state box goes off, on, indeterminate, off: a second step
// reaches the state asked for from any other. Only a step that changed the
// state is followed by another.
template <class Read, class Act>
std::optional<int32_t> toggle_towards(Desktop& desktop, const std::string& wanted, std::optional<int32_t> state,
                                      const Read& read, const Act& act) {
    for (int steps = 0; steps < 2; ++steps) {
        act();
        const std::optional<int32_t> before = state;
        state = state_after_toggle(desktop, read, before);
        if (wanted == "toggle" || !state || toggle_state_name(*state) == wanted || state == before) break;
    }
    return state;
}

// The on/off state an element without the Toggle pattern shows through the
// accessibility API before UI Automation, in the Toggle pattern's numbers. A
// check box or radio button without the checked bit is off; for any other role
// only a bit that is set says anything.
std::optional<int32_t> legacy_toggle_state(uia::Element& e) {
    constexpr uint32_t kRoleCheckButton = 0x2C, kRoleRadioButton = 0x2D;
    constexpr uint32_t kPressed = 0x8, kChecked = 0x10, kMixed = 0x20;
    const std::optional<uint32_t> state = e.legacy_state();
    if (!state) return std::nullopt;
    if (*state & kMixed) return 2;
    if (*state & (kChecked | kPressed)) return 1;
    const std::optional<uint32_t> role = e.legacy_role();
    if (role == kRoleCheckButton || role == kRoleRadioButton) return 0;
    return std::nullopt;
}

// Whether the element shows as selected after a Select or a click, waiting up
// to two seconds for a provider that reports it late; none when it cannot be
// read (no SelectionItem pattern).
std::optional<bool> selected_after(Desktop& desktop, uia::Element& e) {
    std::optional<bool> selected = e.is_selected();
    for (int i = 0; i < 40 && selected == false; ++i) {
        desktop.sleep_ms(50);
        selected = e.is_selected();
    }
    return selected;
}

}  // namespace

Json click_element(Desktop& desktop, uint64_t window_hwnd, const ElementQuery& query, const std::string& method,
                   const std::string& button, bool double_click) {
    LiveEntry found = find_element(*desktop.automation(), window_hwnd, query);
    const UiElement& e = found.record;
    std::string m = to_lower_unicode(method);
    uint32_t count = double_click ? 2 : 1;
    refuse_if_disabled(e, "nothing was clicked");

    if (m == "click") {
        if (has_zero_size(e.rect)) throw Error("Target UI element has zero bounding box");
        click_only_if_uncovered(desktop, e.rect, window_hwnd);
        Json result = action_result(e, "click");
        result["mouse"] = desktop.click_with_fallback(e.rect.center_x, e.rect.center_y, button, count, window_hwnd);
        return result;
    }
    if ((m == "auto" || m == "invoke") && iequals_ascii(button, "left") && !double_click) {
        uia::Element& live = *found.element;
        if (live.invoke().done()) return action_result(e, "Invoke");
        if (m == "auto") {
            if (live.select().done()) return action_result(e, "SelectionItem");
            if (live.toggle().done()) return action_result(e, "Toggle");
            if (live.do_default_action().done()) return action_result(e, "LegacyIAccessible");
        }
    }
    if (has_zero_size(e.rect)) throw Error("UIA Invoke unavailable and element bounding box is empty");
    best_effort([&] { desktop.focus_window(window_hwnd); });
    click_only_if_uncovered(desktop, e.rect, window_hwnd);
    Json result = action_result(e, "click_fallback");
    result["mouse"] = desktop.click_with_fallback(e.rect.center_x, e.rect.center_y, button, count, window_hwnd);
    return result;
}

Json type_into_element(Desktop& desktop, const std::string& text, uint64_t window_hwnd, const ElementQuery& query,
                       const std::string& method, bool press_enter) {
    ElementQuery q = query;
    q.class_name.reset();
    LiveEntry found = find_element(*desktop.automation(), window_hwnd, q);
    const UiElement& e = found.record;
    uia::Element& live = *found.element;
    refuse_if_disabled(e, "nothing was typed");
    refuse_if_not_editable(e, live);

    // "type" (exactly) skips the value pattern; a refused SetValue (a read-only
    // field, for one) falls through to the keyboard.
    if (method != "type" && live.set_value(text).done()) {
        if (press_enter) {
            const char* set = "The text was set through the value pattern, but Enter was not pressed";
            if (auto why = focus_for_keys(desktop, live, e, window_hwnd))
                throw EnterNotPressed(std::string(set) + ": " + *why);
            try {
                desktop.press_enter();
            } catch (const Error& err) {
                throw EnterNotPressed(Error::wrap(err, set));
            }
        }
        Json result = action_result(e, "ValuePattern");
        result["text_len"] = utf8_char_count(text);
        result["press_enter"] = press_enter;
        return result;
    }

    best_effort([&] { desktop.focus_window(window_hwnd); });
    if (auto why = focus_for_keys(desktop, live, e, window_hwnd)) throw Error("Cannot type into the element: " + *why);
    Json typed = desktop.type_text(text, 2, true, press_enter);
    Json result = action_result(e, "keyboard_type");
    result["typed"] = std::move(typed);
    return result;
}

Json scroll_element(Desktop& desktop, const WindowInfo& window, const std::string& direction, int32_t clicks,
                    const std::optional<Json>& stored_ref, const OptText& name) {
    const std::string dir = to_lower_unicode(direction);
    auto wheel = [&](int32_t x, int32_t y) {
        bool horizontal = dir == "left" || dir == "right";
        int32_t amount = magnitude(clicks);
        if (dir == "down" || dir == "left") amount = -amount;
        else if (dir != "up" && dir != "right") throw unsupported_direction(dir);
        scroll_only_if_reachable(desktop, window, x, y);
        return desktop.mouse_scroll(amount, horizontal, x, y);
    };
    if (!stored_ref && !name) return wheel(window.rect.center_x, window.rect.center_y);

    ElementQuery query;
    query.stored_ref = stored_ref;
    query.name = name;
    LiveEntry found = find_element(*desktop.automation(), window.hwnd, query);
    const UiElement& e = found.record;

    if (found.element->has_pattern(uia::Pattern::Scroll)) {
        using uia::ScrollAmount;
        ScrollAmount h = ScrollAmount::NoAmount, v = ScrollAmount::NoAmount;
        if (dir == "up") v = ScrollAmount::LargeDecrement;
        else if (dir == "down") v = ScrollAmount::LargeIncrement;
        else if (dir == "left") h = ScrollAmount::LargeDecrement;
        else if (dir == "right") h = ScrollAmount::LargeIncrement;
        else throw unsupported_direction(dir);
        int32_t steps = std::max<int32_t>(magnitude(clicks), 1);
        for (int32_t i = 0; i < steps; ++i) {
            uia::PatternCall call = found.element->scroll(h, v);
            if (call.status == uia::PatternCall::Failed) throw Error(call.error);
            if (!call.done()) throw Error("Scroll pattern is no longer available");
        }
        Json result = action_result(e, "ScrollPattern");
        result["direction"] = direction;
        result["clicks"] = clicks;
        return result;
    }
    if (e.rect.width > 0) return wheel(e.rect.center_x, e.rect.center_y);
    return wheel(window.rect.center_x, window.rect.center_y);
}

Json ui_click(Desktop& desktop, session::LoadedSession& session, const OptText& target, const OptText& name,
              const OptText& control_type, const OptText& automation_id, const OptText& class_name, uint64_t index,
              const OptText& window, std::optional<uint64_t> hwnd, const OptText& title, const std::string& method,
              const std::string& button, bool double_click) {
    Prepared p = prepare(desktop, session, target, name, window, hwnd, title);
    ElementQuery q{p.target.stored_ref, p.target.name, control_type, automation_id, class_name, index};
    return click_element(desktop, p.window.hwnd, q, method, button, double_click);
}

Json ui_type(Desktop& desktop, const std::string& text, session::LoadedSession& session, const OptText& target,
             const OptText& name, const OptText& control_type, const OptText& automation_id, uint64_t index,
             const OptText& window, std::optional<uint64_t> hwnd, const OptText& title, const std::string& method,
             bool press_enter) {
    Prepared p = prepare(desktop, session, target, name, window, hwnd, title);
    ElementQuery q{p.target.stored_ref, p.target.name, control_type, automation_id, std::nullopt, index};
    return type_into_element(desktop, text, p.window.hwnd, q, method, press_enter);
}

Json ui_scroll(Desktop& desktop, const std::string& direction, int32_t clicks, session::LoadedSession& session,
               const OptText& target, const OptText& name, const OptText& window, std::optional<uint64_t> hwnd,
               const OptText& title) {
    std::string dir = to_lower_unicode(trim_unicode(direction));
    if (dir != "up" && dir != "down" && dir != "left" && dir != "right")
        throw Error("direction must be up, down, left, or right");
    Prepared p = prepare(desktop, session, target, name, window, hwnd, title);
    return scroll_element(desktop, p.window, dir, clicks, p.target.stored_ref, p.target.name);
}

Json select_item(Desktop& desktop, const OptText& item, session::LoadedSession& session, const OptText& target,
                 const OptText& name, const OptText& automation_id, const OptText& window,
                 std::optional<uint64_t> hwnd, const OptText& title) {
    Prepared p = prepare(desktop, session, target, name, window, hwnd, title);
    std::unique_ptr<uia::Automation> automation = desktop.automation();
    ElementQuery q{p.target.stored_ref, p.target.name, std::nullopt, automation_id, std::nullopt, 0};
    LiveEntry container = find_element(*automation, p.window.hwnd, q);

    if (!item) {
        uia::PatternCall call = container.element->select();
        if (call.status == uia::PatternCall::Missing) throw Error("Control does not support SelectionItemPattern");
        if (call.status == uia::PatternCall::Failed)
            throw Error::wrap(Error(call.error), "SelectionItem::Select failed");
        if (selected_after(desktop, *container.element) == false)
            throw Error("The element is not selected after SelectionItem::Select");
        return action_result(container.record, "SelectionItem");
    }

    // Open the container first so that its items exist in the tree.
    if (container.element->expand().status != uia::PatternCall::Missing) desktop.sleep_ms(80);
    const WalkLimits limits{14, 1200, false, true};
    const std::string& container_name = container.record.name;
    const std::string wanted = to_lower_unicode(*item);
    auto is_item = [&](const LiveEntry& entry) {
        const std::string& n = entry.record.name;
        return n != container_name && to_lower_unicode(n).find(wanted) != std::string::npos;
    };
    const std::string not_found = "Item '" + *item + "' not found inside control";
    // Only the container's own subtree: the same text on a button elsewhere in
    // the window must not be pressed in the item's place.
    std::vector<LiveEntry> entries;
    walk_element_tree(container.element, container.record.depth, limits, p.window.hwnd, entries);
    auto found = std::find_if(entries.begin(), entries.end(), is_item);
    if (found == entries.end()) {
        std::vector<LiveEntry> window_entries = walk_window_tree(*automation, p.window.hwnd, limits);
        auto outside = std::find_if(window_entries.begin(), window_entries.end(), is_item);
        if (outside == window_entries.end()) throw Error(not_found);
        throw Error(not_found + " (" + outside->record.control_type + " '" + outside->record.name +
                    "' outside it matches and was left alone)");
    }
    // A Select that answered success but left the item unselected counts as
    // refused: the click is tried.
    uia::Element& live = *found->element;
    if (live.select().done() && selected_after(desktop, live) != false)
        return action_result(found->record, "SelectionItem");
    if (found->record.rect.width <= 0) throw Error(not_found);
    click_only_if_uncovered(desktop, found->record.rect, p.window.hwnd);
    desktop.left_click(found->record.rect.center_x, found->record.rect.center_y);
    if (selected_after(desktop, live) == false)
        throw Error("Item '" + found->record.name + "' is not selected after a click at its centre");
    return action_result(found->record, "click_select");
}

Json toggle_element(Desktop& desktop, const std::string& state, session::LoadedSession& session, const OptText& target,
                    const OptText& name, const OptText& control_type, const OptText& automation_id, uint64_t index,
                    const OptText& window, std::optional<uint64_t> hwnd, const OptText& title) {
    std::string wanted = to_lower_unicode(trim_unicode(state));
    if (wanted != "on" && wanted != "off" && wanted != "toggle") throw Error("state must be 'on', 'off', or 'toggle'");
    Prepared p = prepare(desktop, session, target, name, window, hwnd, title);
    ElementQuery q{p.target.stored_ref, p.target.name, control_type, automation_id, std::nullopt, index};
    LiveEntry found = find_element(*desktop.automation(), p.window.hwnd, q);
    uia::Element& live = *found.element;

    if (live.has_pattern(uia::Pattern::Toggle)) {
        auto current = live.toggle_state();
        std::string now = current ? toggle_state_name(*current) : "unknown";
        Json result = action_result(found.record, "TogglePattern");
        if (wanted == now) {
            result["state"] = now;
            return result;
        }
        std::optional<int32_t> reached = toggle_towards(
            desktop, wanted, current, [&] { return live.toggle_state(); },
            [&] {
                uia::PatternCall call = live.toggle();
                if (!call.done())
                    throw Error::wrap(Error(call.error.empty() ? "Toggle pattern is no longer available" : call.error),
                                      "TogglePattern::Toggle failed");
            });
        if (wanted != "toggle" && reached && toggle_state_name(*reached) != wanted)
            throw Error("The element is " + toggle_state_name(*reached) + " after Toggle, not " + wanted);
        result["state"] = reached ? toggle_state_name(*reached) : wanted;
        return result;
    }
    if (found.record.rect.width <= 0) throw Error("Element does not support TogglePattern and has no bounding rect");
    // Without the pattern the click toggles blindly; the older accessibility
    // state, where the element has one, says whether a click is needed and
    // whether it took. Where it says nothing, the click is made and the state
    // asked for is reported.
    const auto read = [&] { return legacy_toggle_state(live); };
    const std::optional<int32_t> current = read();
    Json result = action_result(found.record, "click_toggle");
    if (current && toggle_state_name(*current) == wanted) {
        result["state"] = wanted;
        return result;
    }
    const std::optional<int32_t> reached = toggle_towards(desktop, wanted, current, read, [&] {
        click_only_if_uncovered(desktop, found.record.rect, p.window.hwnd);
        desktop.left_click(found.record.rect.center_x, found.record.rect.center_y);
    });
    if (wanted != "toggle" && reached && toggle_state_name(*reached) != wanted)
        throw Error("The element is " + toggle_state_name(*reached) + " after a click, not " + wanted);
    result["state"] = reached ? toggle_state_name(*reached) : wanted;
    return result;
}

}  // namespace tovak::ui
