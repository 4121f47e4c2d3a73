// Page-action targets and the readers of script results and stored elements.
#include "core/web/actions.h"
#include "core/web/page_scripts.h"
#include "core/web/pages.h"
#include "support/json.h"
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

namespace {

// The frames and shadow hosts a stored element was reached through; empty
// (the frame path serves) when any step is malformed.
std::vector<ScopeStep> scope_steps(const Json& stored) {
    std::vector<ScopeStep> steps;
    auto it = stored.find("scope_path");
    if (it == stored.end() || !it->is_array()) return steps;
    for (const Json& item : *it) {
        if (!item.is_object()) return {};
        const OptText frame = nonempty_string(item, "frame");
        const OptText shadow = nonempty_string(item, "shadow");
        if (frame.has_value() == shadow.has_value()) return {};
        steps.push_back(ScopeStep{frame.has_value(), frame ? *frame : *shadow});
    }
    return steps;
}

// What the listing recorded of a ref's element, for the page to compare with
// what its selector finds now.
Json recorded_look(const Json& stored) {
    Json look = Json::object();
    for (const char* key : {"tag", "text", "aria_label", "placeholder", "input_type"}) {
        auto it = stored.find(key);
        if (it != stored.end() && it->is_string()) look[key] = *it;
    }
    return look;
}

}  // namespace

std::string quoted_clip(const std::string& text) {
    constexpr size_t kShown = 60;
    const std::u32string cps = code_points(text);
    if (cps.size() <= kShown) return "'" + text + "'";
    std::string cut;
    for (size_t i = 0; i < kShown; ++i) append_utf8(cut, cps[i]);
    return "'" + cut + "...'";
}

void throw_not_found(const std::string& what, const Json& located, const LocateQuery& query,
                     const std::optional<Json>& stored_ref) {
    const std::string reason = located.is_object() ? located.value("reason", std::string()) : std::string();
    if (stored_ref && (reason == "stale" || reason == "ambiguous")) {
        std::string ref = "the ref";
        if (auto r = nonempty_string(*stored_ref, "ref")) ref = *r;
        std::string look = nonempty_string(*stored_ref, "tag").value_or("element");
        for (const char* key : {"text", "aria_label", "placeholder"}) {
            if (auto shown = nonempty_string(*stored_ref, key)) {
                look += " " + quoted_clip(*shown);
                break;
            }
        }
        const std::string cause =
            reason == "stale"
                ? "the page no longer holds the element " + ref + " was bound to (" + look + ")"
                : std::to_string(located.value("count", 0)) + " elements now look like the one " + ref +
                      " was bound to (" + look + ")";
        throw PageRefusal(Error::wrap(Error(cause + "; run `tovak web tree` again"), what));
    }
    if (query.text) throw Error::wrap(Error("no visible element shows " + quoted_clip(*query.text)), what);
    if (query.selector) throw Error::wrap(Error("no element matches " + quoted_clip(*query.selector)), what);
    throw Error(what);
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
            t.locate.scope_path = scope_steps(stored);
            t.locate.expect = recorded_look(stored);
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

namespace {

// What a pointer at the element's centre would meet, looked up through open
// shadow roots and frames the page can read (another origin's frame is as
// far as it sees). `out.covered` describes it when it is not the element, a
// part of it, a container of it (an element that takes no pointer events
// passes them to its container) or a label of it; null otherwise. The page's
// own <body> or <html> is no such container: a click there reaches no element.
// An inline element that wraps has the centre of its box between its lines,
// where the pointer meets its container: then the middle of the first of its
// line boxes that the pointer meets becomes the element's point (cx, cy).
// Follows kComposedParentJs.
constexpr std::string_view kHitAtCentre = R"JS(
  const holds = (outer, inner) => { for (let n = inner; n; n = up(n)) if (n === outer) return true; return false; };
  const hitAt = (x, y) => {
    let doc = document, px = x, py = y, h = null;
    for (let depth = 0; depth < 16; depth++) {
      h = doc.elementFromPoint(px, py);
      while (h && h.shadowRoot) {
        const inner = h.shadowRoot.elementFromPoint(px, py);
        if (!inner || inner === h) break;
        h = inner;
      }
      if (!h || (h.tagName !== 'IFRAME' && h.tagName !== 'FRAME')) break;
      let inner = null;
      try { inner = h.contentDocument; } catch (e) { inner = null; }
      if (!inner || h === node) break;
      const fr = h.getBoundingClientRect(), fs = getComputedStyle(h);
      px -= fr.left + h.clientLeft + (parseFloat(fs.paddingLeft) || 0);
      py -= fr.top + h.clientTop + (parseFloat(fs.paddingTop) || 0);
      doc = inner;
    }
    return h;
  };
  const labelOf = (h) => h && h.closest ? h.closest('label') : null;
  const meets = (h) => !!h && (holds(node, h) || (labelOf(h) !== null && labelOf(h).control === node));
  let hit = hitAt(element.cx, element.cy);
  const lines = meets(hit) ? [] : node.getClientRects();
  if (lines.length > 1) {
    const box = node.getBoundingClientRect();
    const dx = element.cx - (box.left + box.width / 2), dy = element.cy - (box.top + box.height / 2);
    for (const r of lines) {
      if (!(r.width > 0 && r.height > 0)) continue;
      const x = dx + r.left + r.width / 2, y = dy + r.top + r.height / 2, h = hitAt(x, y);
      if (meets(h)) { hit = h; element.cx = x; element.cy = y; break; }
    }
  }
  const bare = !!hit && (hit === hit.ownerDocument.body || hit === hit.ownerDocument.documentElement);
  // The pointer passing through to a container is fine for a part of a
  // control (an icon in a button), not for a control or link itself (one
  // styled to take no pointer events is one a user cannot use) nor for an
  // element that is not shown: its container would take the click instead.
  const through = !meets(hit) && !!hit && !bare && holds(hit, node);
  const view = node.ownerDocument && node.ownerDocument.defaultView;
  const shown = (() => { try { return !view || view.getComputedStyle(node).visibility === 'visible'; }
                         catch (e) { return true; } })();
  const pointerControl = !!node.matches &&
    node.matches('a[href], button, input, select, textarea, summary, [role="button"], [role="link"]');
  const passed = through && (!shown || pointerControl);
  const fine = meets(hit) || (through && !passed);
  out.covered = fine ? null : (hit ? {
    tag: hit.tagName.toLowerCase(), id: hit.id || '', page: bare, passed,
    text: String(hit.innerText || hit.textContent || '').replace(/\s+/g, ' ').trim().slice(0, 60)
  } : { tag: '', id: '', text: '' });
)JS";

// A disabled form control takes no pointer input, and neither does what lies
// inside one (the text of a disabled button): `out.disabled` is its tag. A
// disabled fieldset's other content (a link, a plain element) still does. A
// label (or what lies in it) passes its clicks to its control: when that is
// disabled, `out.disabled` is the control's tag and `out.label` the label's text.
constexpr std::string_view kDisabledControl = R"JS(
  const control = node.closest ? node.closest('button, input, select, textarea, optgroup, option') : null;
  if (control && control.matches(':disabled')) out.disabled = control.tagName.toLowerCase();
  const label = !control && node.closest ? node.closest('label') : null;
  if (label && label.control && label.control.matches(':disabled')) {
    out.disabled = label.control.tagName.toLowerCase();
    out.label = String(label.innerText || label.textContent || '').replace(/\s+/g, ' ').trim();
  }
)JS";

}  // namespace

std::string locate_then_script(const LocateQuery& query, std::string_view then) {
    return "(() => { let node = null; const element = " + locate_element_script(query, "((n) => { node = n; })") +
           "; const out = {element, front: document.visibilityState === 'visible'}; "
           "if (element && element.found === true) { " +
           std::string(kComposedParentJs) + std::string(kHitAtCentre) + std::string(kDisabledControl) +
           " if (!out.covered && !out.disabled) { " + std::string(then) + " } } return out; })()";
}

std::optional<PageRefusal> cover_of(const Json& located, const std::string& nothing_done) {
    const std::string tag = string_member(member_or_null(located, "element"), "tag");
    if (const std::string control = string_member(located, "disabled"); !control.empty()) {
        if (const Json& label = member_or_null(located, "label"); label.is_string()) {
            return PageRefusal("Target element <" + tag + "> is the label " + quoted_clip(label.get<std::string>()) +
                               " of a disabled <" + control + ">: " + nothing_done);
        }
        return PageRefusal("Target element <" + tag + "> " +
                           (control == tag ? "is disabled" : "lies in a disabled <" + control + ">") + ": " +
                           nothing_done);
    }
    const Json& covered = member_or_null(located, "covered");
    if (!covered.is_object()) return std::nullopt;
    const std::string other = string_member(covered, "tag");
    if (other.empty()) {
        return PageRefusal("Target element <" + tag + ">'s centre is outside the page's view: " + nothing_done);
    }
    if (const Json& passed = member_or_null(covered, "passed"); passed.is_boolean() && passed.get<bool>()) {
        return PageRefusal("Target element <" + tag + "> takes no pointer input at its centre: it goes to the <" +
                           other + "> around it: " + nothing_done);
    }
    const Json& page = member_or_null(covered, "page");
    if (page.is_boolean() && page.get<bool>()) {
        return PageRefusal("Target element <" + tag + "> lets the pointer through at its centre to the page's <" +
                           other + ">: " + nothing_done);
    }
    const std::string id = string_member(covered, "id");
    const std::string text = string_member(covered, "text");
    return PageRefusal("Target element <" + tag + "> is covered at its centre by <" + other +
                       (id.empty() ? "" : " id=\"" + id + "\"") + ">" + (text.empty() ? "" : " (\"" + text + "\")") +
                       ": " + nothing_done);
}

void throw_if_covered(const Json& located, const std::string& nothing_done) {
    if (auto refusal = cover_of(located, nothing_done)) throw *refusal;
}

// The element the cover check met at the centre, looked up through shadow
// roots and readable frames (the top document alone answers with a shadow
// host or a frame element).
const std::string_view kClickAtCentre = "out.clicked = !!hit; if (hit) hit.click();";

void bring_to_front_unless(CdpSession& cdp, const Json& located) {
    auto front = located.is_object() ? located.find("front") : located.end();
    if (front != located.end() && front->is_boolean() && front->get<bool>()) return;
    try {
        cdp_call(cdp, "Page.bringToFront", Json::object(), std::chrono::seconds(2));
    } catch (const Error&) {
    }
}

}  // namespace tovak::web
