#pragma once
// The page scripts that read and find elements, and the C++ entry points that
// fill and run them. Every value a caller gives reaches the page as a JSON
// literal inside the script text, never as script source: quotes, backslashes,
// "</script>" and non-ASCII text cannot change what a script does.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/records.h"
#include "core/web/cdp.h"
#include "support/json.h"

namespace tovak::web {

// ---- Filling script templates ----

// `text` as a JSON string literal, all non-ASCII written as \u escapes (invalid
// UTF-8 becomes U+FFFD).
std::string js_string_literal(std::string_view text);
// The literal of `text`, or null when it is absent.
std::string js_optional_string_literal(const std::optional<std::string>& text);
// Replaces each placeholder at every place it occurs in `script`, in one pass
// over the template: text inserted for one placeholder is never searched again.
std::string fill_script(std::string_view script, const std::vector<std::pair<std::string_view, std::string>>& values);

// ---- Element collection ----

// Walks the document, its open shadow roots and same-origin frames and returns
// {url, title, window_metrics, cross_origin_iframes, elements}.
// Placeholders: __INCLUDE_ALL__ (true/false), __MAX_ITEMS__ (decimal, >= 1).
extern const std::string_view COLLECT_ELEMENTS_SCRIPT;

struct CollectedPage {
    std::string url;
    std::string title;
    uint64_t cross_origin_iframes = 0;
    std::vector<Json> elements;  // WebElement objects with `ref` and `screen_rect`
};

// The collector with its placeholders filled; a limit of 0 counts as 1.
std::string collect_elements_script(bool include_all, uint64_t max_items);
// Numbers the script's elements @w1.. and adds their screen rectangles (pure).
CollectedPage collected_page_from_value(const Json& value);
// Runs the collector in the session's page (errors of cdp_evaluate unchanged).
CollectedPage collect_elements(CdpSession& session, bool include_all, uint64_t max_items);
// The `screen_rect` of a stored element when it holds integer coordinates and a
// size of at least 1 x 1.
std::optional<Rect> element_screen_rect(const Json& element);

// ---- Locating one element ----

// Finds one element by selector (within `iframe_path`, or the scope path),
// else by a deep search over shadow roots and same-origin frames for visible
// elements matching the selector, role and visible text (never the html or
// body element by its text); scrolls it into view and returns
// {found, tag, text, cx, cy, rect} in CSS pixels of the top-level viewport
// ({found: false} alone when nothing is chosen; with an expectation,
// {found: false, reason: "stale"} or {found: false, reason: "ambiguous", count}).
// Placeholders: __SELECTOR__, __TEXT__, __ROLE__ (string or null), __INDEX__
// (decimal), __IFRAME_PATH__ (array of strings), __SCOPE_PATH__ (array of
// {frame} or {shadow} objects), __EXPECT__ (object or null), __ON_FOUND__ (a
// function called with the element found, or null).
extern const std::string_view LOCATE_ELEMENT_SCRIPT;

// One step from the top document towards an element: into a frame, or into
// the open shadow root of a host, each named by its selector in the root
// reached so far.
struct ScopeStep {
    bool frame = false;
    std::string selector;
    bool operator==(const ScopeStep&) const = default;
};

struct LocateQuery {
    std::optional<std::string> selector;
    std::optional<std::string> text;
    std::optional<std::string> role;
    uint64_t index = 0;
    std::vector<std::string> iframe_path;
    // A ref's recorded path; when given it takes the place of iframe_path.
    std::vector<ScopeStep> scope_path;
    // What a ref recorded of its element (`tag`, `text`, `aria_label`,
    // `placeholder`, `input_type`): an element found by selector or text must
    // still look like it, and the deep search must find exactly one such.
    std::optional<Json> expect;
};

// The locate script with the query filled in.
std::string locate_element_script(const LocateQuery& query);
// The same, handing the element found to `on_found` (a function expression
// of the enclosing script) before the result is returned.
std::string locate_element_script(const LocateQuery& query, std::string_view on_found);
// Runs it (no awaited promise) and returns the locate result as the page gave it.
Json locate_element(CdpSession& session, const LocateQuery& query);

// ---- Selectors given by the user ----

// After `failure` of a page script or call that used `selector`: a
// PageRefusal naming the selector when the page cannot parse it (a script
// would throw on it everywhere, so no other route can use it either); else
// returns and the caller goes on with `failure`.
void refuse_invalid_selector(CdpSession& session, const std::optional<std::string>& selector, const Error& failure);
// cdp_evaluate (no awaited promise) of a script that uses `selector`, failing
// through refuse_invalid_selector.
Json evaluate_with_selector(CdpSession& session, const std::string& expression,
                            const std::optional<std::string>& selector);

// ---- Page text and scrolling ----

// {url, title, found, text}: the text of the first match of the selector (the
// body when it is empty), shadow roots included, style/script/noscript left out.
// Placeholder: __SELECTOR__ (string).
extern const std::string_view PAGE_TEXT_SCRIPT;
// Scrolls the first match of the selector (none given: the window) by
// (dx, dy); {found: true, x, y} with the distance that moved, or {found: false}
// when the selector matches nothing.
// Placeholders: __SELECTOR__ (string or null), __DX__, __DY__ (decimal).
extern const std::string_view SCROLL_BY_SCRIPT;
// A page-script statement that declares `up(node)`: a node's parent, leaving
// a shadow root for its host and a frame's document for its frame element
// (null for another origin's frame).
extern const std::string_view kComposedParentJs;

std::string page_text_script(const std::optional<std::string>& selector);
std::string scroll_by_script(const std::optional<std::string>& selector, int64_t dx, int64_t dy);

}  // namespace tovak::web
