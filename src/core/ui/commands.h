#pragma once
// The `ui` commands: listings that bind @eN refs (tree, find), the point query
// (inspect), target resolution, and the element actions (click, type, scroll,
// select, toggle), each preferring the element's pattern and falling back to
// synthetic input at its centre.
#include <cstdint>
#include <optional>
#include <string>

#include "core/session/session.h"
#include "core/ui/desktop.h"
#include "core/ui/tree.h"
#include "support/error.h"
#include "support/json.h"

namespace tovak::ui {

using OptText = std::optional<std::string>;

// ---- Listings and target resolution ----

// Lists the window's elements, numbers them @e1.. in walk order and, with a
// session, binds them as its UI refs (making the window the active one).
// Result: `window`, `element_count`, `elements`.
Json ui_tree(Desktop& desktop, session::LoadedSession* session, const OptText& target, std::optional<uint64_t> hwnd,
             const OptText& title, const OptText& process, std::optional<uint32_t> pid, const WalkLimits& limits);

// Elements (depth as given, at most 600, everything included) that meet every
// criterion given; binds them only when there is at least one.
// Result: `window`, `match_count`, `matches`.
Json ui_find(Desktop& desktop, session::LoadedSession& session, const OptText& name, const OptText& control_type,
             const OptText& automation_id, const OptText& class_name, bool enabled_only, const OptText& target,
             std::optional<uint64_t> hwnd, const OptText& title, uint64_t max_depth);

// The element at a screen point with `probe_point`; binds nothing.
Json ui_inspect(Desktop& desktop, int32_t x, int32_t y);

struct ResolvedUiTarget {
    std::optional<Json> stored_ref;
    OptText name;
    std::optional<uint64_t> hwnd;
};
// A ref ("@e3", "e3"; trimmed) is looked up in the session; any other target is a name.
ResolvedUiTarget resolve_ui_target(const session::LoadedSession& session, const OptText& target, const OptText& name,
                                   std::optional<uint64_t> hwnd);

// ---- Element actions on a resolved window ----

// Typing set the element's text, then could not press Enter in it. The text
// stays set, so a caller must not type it again by another route.
class EnterNotPressed : public Error {
public:
    explicit EnterNotPressed(std::string message) : Error(std::move(message)) {}
    explicit EnterNotPressed(Error error) : Error(std::move(error)) {}
};

// The element is disabled, so nothing was done to it. No other route may try:
// the mouse at its centre reaches the window beneath it, and keystrokes go to
// whatever holds the focus.
class DisabledElement : public Error {
public:
    explicit DisabledElement(std::string message) : Error(std::move(message)) {}
};

// Why a mouse click at the centre (x, y) would not reach the element: `other`, a
// window of another program as Desktop::other_program_at names it, is on top there.
std::string centre_covered(int32_t x, int32_t y, const std::string& other);

Json click_element(Desktop& desktop, uint64_t window_hwnd, const ElementQuery& query, const std::string& method,
                   const std::string& button, bool double_click);
Json type_into_element(Desktop& desktop, const std::string& text, uint64_t window_hwnd, const ElementQuery& query,
                       const std::string& method, bool press_enter);
// Without a stored ref and without a name the window is scrolled at its centre.
Json scroll_element(Desktop& desktop, const WindowInfo& window, const std::string& direction, int32_t clicks,
                    const std::optional<Json>& stored_ref, const OptText& name);

// ---- The command handlers (target resolution, window, then the action) ----

Json ui_click(Desktop& desktop, session::LoadedSession& session, const OptText& target, const OptText& name,
              const OptText& control_type, const OptText& automation_id, const OptText& class_name, uint64_t index,
              const OptText& window, std::optional<uint64_t> hwnd, const OptText& title, const std::string& method,
              const std::string& button, bool double_click);
Json ui_type(Desktop& desktop, const std::string& text, session::LoadedSession& session, const OptText& target,
             const OptText& name, const OptText& control_type, const OptText& automation_id, uint64_t index,
             const OptText& window, std::optional<uint64_t> hwnd, const OptText& title, const std::string& method,
             bool press_enter);
Json ui_scroll(Desktop& desktop, const std::string& direction, int32_t clicks, session::LoadedSession& session,
               const OptText& target, const OptText& name, const OptText& window, std::optional<uint64_t> hwnd,
               const OptText& title);
Json select_item(Desktop& desktop, const OptText& item, session::LoadedSession& session, const OptText& target,
                 const OptText& name, const OptText& automation_id, const OptText& window,
                 std::optional<uint64_t> hwnd, const OptText& title);
Json toggle_element(Desktop& desktop, const std::string& state, session::LoadedSession& session, const OptText& target,
                    const OptText& name, const OptText& control_type, const OptText& automation_id, uint64_t index,
                    const OptText& window, std::optional<uint64_t> hwnd, const OptText& title);

}  // namespace tovak::ui
