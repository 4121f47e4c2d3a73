#pragma once
// Acting on a page: clicking, typing, choosing options, waiting for content,
// answering dialogs, attaching files and batches of such steps.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/records.h"
#include "core/session/session.h"
#include "core/web/page_scripts.h"
#include "core/web/pages.h"
#include "support/error.h"
#include "support/json.h"

namespace tovak::web {

struct OsDesktop;

// ---- targets ----

enum class TargetKind { ref, css, text };
// A trimmed target: an @wN ref (two or more characters, "@w"/"@W" first, or
// "w"/"W" and digits only), else CSS (first "." or "#", or any "[" or ">"),
// else visible text.
TargetKind classify_target(const std::string& trimmed);

// A click or typing target resolved against the session's refs.
struct ResolvedTarget {
    LocateQuery locate;
    std::optional<Rect> screen_rect;  // of a ref's stored element
    std::optional<Json> stored_ref;   // a copy of the ref's stored element
};

// Fills in what a click or typing target gives, where the options left it
// empty: a ref (its lookup error thrown at once) gives the stored element's
// selector, the first non-empty of its `text_keys`, its frame path, screen
// rectangle and a copy of it; CSS the selector; plain text the text.
void resolve_target(const session::LoadedSession& session, const OptText& target,
                    std::initializer_list<const char*> text_keys, ResolvedTarget& resolved);

// Throws the error for a locate result without an element: `what`, with the
// cause when it is known. A ref whose element is gone or no longer unique (the
// result's `reason`) gives a PageRefusal: acting on the stored place or text
// would reach some other element.
[[noreturn]] void throw_not_found(const std::string& what, const Json& located, const LocateQuery& query,
                                  const std::optional<Json>& stored_ref);

// A page text in single quotes, long ones cut to their first 60 characters.
std::string quoted_clip(const std::string& text);

// Readers of script results and stored elements.
bool is_found(const Json& located);            // an object whose `found` is true
double number_member(const Json& object, const char* key);  // 0 when missing or no number
OptText nonempty_string(const Json& object, const char* key);
std::vector<std::string> string_items(const Json& object, const char* key);  // of an array member

// ---- clicking ----

struct ClickRequest {
    std::optional<uint16_t> port;
    OptText tab;
    OptText target;
    OptText text;
    OptText selector;
    OptText role;
    uint64_t index = 0;
    std::string button = "left";
    bool double_click = false;
    std::string method = "auto";
    bool allow_fallback = true;
    OptText window;
};

// One evaluation that starts an action: {element: the locate result, front:
// whether the page is the visible tab, covered: what else a pointer at the
// element's centre would meet, or null, disabled: the tag of the disabled form
// control the element is or lies in (a pointer there does nothing), when it
// is} and, once the element is found, its centre is not covered and it is not
// disabled, `then` runs: statements that may read `element` (the result) and
// `node` (the element itself) and add members to `out`.
std::string locate_then_script(const LocateQuery& query, std::string_view then);
// A PageRefusal when a pointer at the located element's centre would not
// reach it (another element covers it) or would do nothing there (a disabled
// control): "...: <nothing_done>"; none otherwise.
std::optional<PageRefusal> cover_of(const Json& located, const std::string& nothing_done);
// Throws cover_of's refusal.
void throw_if_covered(const Json& located, const std::string& nothing_done);
// `then` of the "dom" method: click() on what a pointer at the element's
// centre meets (the element, a part, container or label of it, as the cover
// check found); `out.clicked` says whether there was one.
extern const std::string_view kClickAtCentre;
// Headless Chromium answers mouse events sent to a tab behind another one only
// after seconds; the tab in front answers at once. Brings the tab to the front
// unless the page said it is there (`out.front`).
void bring_to_front_unless(CdpSession& cdp, const Json& located);
// A DevTools mouse click at (x, y), in CSS pixels of the top-level viewport:
// the pointer moves there, presses and releases `button` ("left", "right",
// "middle"; once, or twice for a double click). Throws the dialog's text when
// the pointer's arrival opened one (nothing was pressed); a press that opens a
// dialog is the whole click.
void click_at(CdpSession& cdp, double x, double y, const std::string& button, bool double_click);
// The target of a click: ref (its error thrown at once), CSS or text.
ResolvedTarget resolve_click_target(const session::LoadedSession& session, const ClickRequest& request);
// The DevTools click on an open page.
Json cdp_click(uint16_t port, const OptText& tab, const OptText& saved_target, const LocateQuery& locate,
               const std::string& method, bool double_click, const std::string& button,
               const std::optional<Json>& stored_ref);
// `web click`.
Json click_element(session::LoadedSession& session, const ClickRequest& request, const OsDesktop& desktop);
Json click_element(session::LoadedSession& session, const ClickRequest& request);

// ---- typing ----

struct TypeRequest {
    std::optional<uint16_t> port;
    OptText tab;
    OptText target;
    std::string text;
    OptText label;
    OptText selector;
    OptText placeholder;
    bool clear = false;
    bool enter = false;
    std::string method = "auto";
    bool allow_fallback = true;
    OptText window;
};

ResolvedTarget resolve_type_target(const session::LoadedSession& session, const TypeRequest& request);
// Locate, click, clear what the click focused, insert the text, press Enter.
// A PageRefusal when the click focused nothing that takes text, or the field
// did not change with the text.
Json cdp_type_into(uint16_t port, const OptText& tab, const OptText& saved_target, const LocateQuery& locate,
                   bool clear, const std::string& text, bool enter, const std::optional<Json>& stored_ref);
// `web type`.
Json type_text(session::LoadedSession& session, const TypeRequest& request, const OsDesktop& desktop);
Json type_text(session::LoadedSession& session, const TypeRequest& request);

// ---- waiting ----

struct WaitRequest {
    std::optional<uint16_t> port;
    OptText tab;
    OptText text;
    OptText selector;
    bool gone = false;
    bool click = false;
    uint64_t timeout_ms = 15000;
    uint64_t interval_ms = 200;
    bool allow_fallback = true;
    OptText window;
};

// `web wait`. "Specify --text or --selector to wait for", "Timed out after
// <n>ms waiting for web condition".
Json wait_for(session::LoadedSession& session, const WaitRequest& request, const OsDesktop& desktop);
Json wait_for(session::LoadedSession& session, const WaitRequest& request);

// ---- choosing an option ----

// The page script that picks the option of the <select> matching `selector`
// whose value is `value`, else whose trimmed text is it or whose text holds it
// (ignoring case), and fires input and change.
std::string select_option_script(const std::string& selector, const std::string& value);
// `web select`.
Json select_option(session::LoadedSession& session, const std::string& target, const std::string& value,
                   std::optional<uint16_t> port, const OptText& tab);

// ---- dialogs and uploads ----

// The answer a dialog word stands for: accept, ok, yes, confirm (true);
// dismiss, no, cancel, close (false); trimmed and lower-cased first.
// "Unsupported dialog action '<a>' (expected 'accept' or 'dismiss')".
bool dialog_accepts(const std::string& action);
// `web dialog`.
Json handle_dialog(session::LoadedSession& session, const std::string& action, const OptText& text,
                   std::optional<uint16_t> port, const OptText& tab);
// The file input's selector: "input[type='file']" for none or blank, a ref's
// stored selector (an error when the session lacks the ref, or the ref lies
// in a frame or shadow root), else the trimmed text.
std::string upload_selector(const session::LoadedSession& session, const OptText& target);
// `web upload`.
Json upload_files(session::LoadedSession& session, const OptText& target, const std::vector<std::string>& files,
                  std::optional<uint16_t> port, const OptText& tab);

// ---- web step batches ----

// "Invalid --steps JSON array: <message>".
Error invalid_steps_error(const std::string& parse_message);
// The --steps text as a JSON array, else invalid_steps_error.
Json parse_steps_array(const std::string& text);
// True once a stop request (Ctrl-C) has come: the step batches end at the step
// it cut, with interrupted_steps_report.
bool batch_stop_requested();
// The report of a step batch cut by a stop request at step `cut` (`steps` the
// whole array): `report`'s own keys, and `results` (the entries of the steps
// that ran) followed by the cut step's entry {step, action, ok: false, error:
// "Interrupted"}; `completed_steps` the steps that ran, `steps_executed` those
// and the cut one when it `began`, `steps_total`, `failed_step`, `completed`
// false, `ok` false and the `error` "Interrupted".
Json interrupted_steps_report(Json report, Json results, size_t cut, bool began, const Json& steps);
// `web batch`.
Json run_web_batch(session::LoadedSession& session, const std::string& steps, std::optional<uint16_t> port,
                   const OptText& tab);

}  // namespace tovak::web
