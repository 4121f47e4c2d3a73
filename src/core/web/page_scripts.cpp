// The page scripts and the filling of their placeholders.
#include "core/web/page_scripts.h"

#include <cstdio>

#include "core/web/pages.h"

namespace tovak::web {

// Both element scripts share these helpers' behaviour:
// - a frame's content starts at its box plus its border and padding;
// - text is cut by UTF-16 units without leaving half of a surrogate pair.
const std::string_view COLLECT_ELEMENTS_SCRIPT = R"JS((() => {
  const includeAll = __INCLUDE_ALL__;
  const maxItems = __MAX_ITEMS__;
  const num = (v) => (typeof v === 'number' && isFinite(v)) ? v : 0;
  const innerW = num(window.innerWidth), innerH = num(window.innerHeight);
  const metrics = {
    screenX: num(window.screenX), screenY: num(window.screenY),
    outerW: num(window.outerWidth) || innerW, outerH: num(window.outerHeight) || innerH,
    innerW, innerH, dpr: num(window.devicePixelRatio) || 1
  };
  const TAGS = new Set(['a', 'button', 'input', 'textarea', 'select', 'option', 'summary', 'details']);
  const ROLES = new Set(['button', 'link', 'textbox', 'searchbox', 'combobox', 'checkbox', 'radio', 'switch',
                         'tab', 'menuitem', 'option', 'slider']);
  const TEXT_TAGS = new Set(['h1', 'h2', 'h3', 'h4', 'label', 'p', 'span', 'li']);
  const clip = (s, n) => {
    if (s.length <= n) return s;
    const c = s.charCodeAt(n - 1);
    return s.slice(0, (c >= 0xD800 && c <= 0xDBFF) ? n - 1 : n);
  };
  const attr = (el, name) => el.getAttribute(name) || '';
  const styleOf = (el) => {
    const view = (el.ownerDocument && el.ownerDocument.defaultView) || window;
    try { return view.getComputedStyle(el); } catch (e) { return null; }
  };
  const esc = (id) => (window.CSS && CSS.escape) ? CSS.escape(id)
    : id.replace(/[ #;?%&,.+*~':"!^$\[\]()=>|\/@]/g, '\\$&');
  const quote = (v) => '"' + v.replace(/[\\"]/g, '\\$&').replace(/[\x00-\x1f\x7f]/g,
    (c) => '\\' + c.charCodeAt(0).toString(16) + ' ') + '"';
  const selectorOf = (el) => {
    const tag = el.tagName.toLowerCase();
    if (el.id) return '#' + esc(el.id);
    const testId = attr(el, 'data-testid');
    if (testId) return '[data-testid=' + quote(testId) + ']';
    const name = attr(el, 'name');
    if (name) return tag + '[name=' + quote(name) + ']';
    const label = attr(el, 'aria-label');
    if (label && label.length <= 60) return tag + '[aria-label=' + quote(label) + ']';
    const parts = [];
    let cur = el;
    for (let level = 0; cur && level < 5; level++) {
      if (level > 0 && cur.id) { parts.unshift('#' + esc(cur.id)); break; }
      let part = cur.tagName.toLowerCase();
      const nth = nthOfType(cur);
      if (nth) part += ':nth-of-type(' + nth + ')';
      parts.unshift(part);
      cur = cur.parentElement;
    }
    return parts.join(' > ');
  };
  // The position of an element among its parent's children of its tag (0 when
  // it is the only one), counted once per parent: long lists stay linear.
  const positions = new Map();
  const nthOfType = (el) => {
    const box = el.parentNode;
    if (!box || !box.children) return 0;
    let known = positions.get(box);
    if (!known) {
      known = new Map();
      const counts = new Map();
      for (const sib of box.children) {
        const n = (counts.get(sib.tagName) || 0) + 1;
        counts.set(sib.tagName, n);
        known.set(sib, n);
      }
      for (const sib of box.children) if (counts.get(sib.tagName) === 1) known.set(sib, 0);
      positions.set(box, known);
    }
    return known.get(el) || 0;
  };
  // What a password field holds is never read out: not as its text, not as its value.
  const valueOf = (el) => (el.tagName === 'INPUT' && String(el.type).toLowerCase() === 'password') ? '' : el.value;
  const textOf = (el) => {
    let t = el.innerText || '';
    if (!t) t = el.textContent || '';
    if (!t) t = String(valueOf(el) || '');
    return clip(t.replace(/\s+/g, ' ').trim(), 160);
  };
  const isInteractive = (el, tag, rect, style) => {
    if (TAGS.has(tag)) {
      const plainAnchor = tag === 'a' && !el.hasAttribute('href') && !el.hasAttribute('onclick');
      const hiddenInput = tag === 'input' && String(el.type || '').toLowerCase() === 'hidden';
      if (!plainAnchor && !hiddenInput) return true;
    }
    if (ROLES.has(attr(el, 'role').toLowerCase())) return true;
    if (el.isContentEditable || el.hasAttribute('onclick')) return true;
    const tabindex = el.getAttribute('tabindex');
    if (tabindex !== null && tabindex !== '-1') return true;
    if (style.cursor === 'pointer' && tag !== 'html' && tag !== 'body' &&
        rect.width > 0 && rect.width <= 500 && rect.height > 0 && rect.height <= 120) {
      const parent = el.parentElement;
      const parentStyle = parent ? styleOf(parent) : null;
      if (!parentStyle || parentStyle.cursor !== 'pointer') return true;
      if (rect.width <= 48 && rect.height <= 48 && el.children.length <= 2) return true;
      if (el.hasAttribute('aria-checked') || el.hasAttribute('aria-selected') ||
          el.hasAttribute('aria-pressed')) return true;
      for (const n of el.childNodes) if (n.nodeType === 3 && n.textContent.trim()) return true;
    }
    return false;
  };
  const checkedOf = (el) => {
    if (typeof el.checked === 'boolean') return el.checked;
    const ac = el.getAttribute('aria-checked');
    if (ac === 'true') return true;
    if (ac === 'false') return false;
    if (el.getAttribute('aria-selected') === 'true' || el.getAttribute('aria-pressed') === 'true') return true;
    return null;
  };
  const contentOffset = (frame) => {
    const s = styleOf(frame);
    const pad = (k) => s ? (parseFloat(s[k]) || 0) : 0;
    return [frame.clientLeft + pad('paddingLeft'), frame.clientTop + pad('paddingTop')];
  };
  const items = [];
  const seen = new Set();
  let crossOrigin = 0;
  // scope: the frames and shadow hosts stepped into from the top document,
  // each by its selector in the root that holds it.
  const walk = (root, ox, oy, framePath, inShadow, scope) => {
    if (!root || items.length >= maxItems) return;
    let all;
    try { all = root.querySelectorAll('*'); } catch (e) { return; }
    for (const el of all) {
      if (items.length >= maxItems) return;
      if (el.shadowRoot) walk(el.shadowRoot, ox, oy, framePath, true, scope.concat([{ shadow: selectorOf(el) }]));
      const tag = el.tagName.toLowerCase();
      if (tag === 'iframe' || tag === 'frame') {
        const r = el.getBoundingClientRect();
        const sel = selectorOf(el);
        let doc = null;
        try { doc = el.contentDocument; } catch (e) { doc = null; }
        if (doc && doc.documentElement) {
          const [cx, cy] = contentOffset(el);
          walk(doc, ox + r.left + cx, oy + r.top + cy, framePath.concat([sel]), inShadow,
               scope.concat([{ frame: sel }]));
        } else {
          crossOrigin++;
        }
        continue;
      }
      if (seen.has(el)) continue;
      const rect = el.getBoundingClientRect();
      if (!(rect.width > 0) || !(rect.height > 0)) continue;
      const style = styleOf(el);
      if (!style || style.display === 'none' || style.visibility === 'hidden') continue;
      if (!(parseFloat(style.opacity === '' ? '1' : style.opacity) > 0)) continue;
      const interactive = isInteractive(el, tag, rect, style);
      if (!interactive && !(includeAll && TEXT_TAGS.has(tag))) continue;
      const text = textOf(el);
      if (!interactive && !text) continue;
      seen.add(el);
      const x = Math.round(ox + rect.left), y = Math.round(oy + rect.top);
      const width = Math.round(rect.width), height = Math.round(rect.height);
      const value = valueOf(el);
      const item = {
        tag,
        role: attr(el, 'role'),
        input_type: tag === 'input' ? (String(el.type || '') || 'text') : '',
        text,
        aria_label: attr(el, 'aria-label'),
        placeholder: attr(el, 'placeholder'),
        value: (value === undefined || value === null) ? '' : clip(String(value), 120),
        href: attr(el, 'href'),
        disabled: !!el.disabled || el.getAttribute('aria-disabled') === 'true',
        checked: checkedOf(el),
        selector: selectorOf(el),
        iframe_path: framePath,
        in_iframe: framePath.length > 0,
        in_shadow: inShadow,
        interactive,
        rect: { x, y, width, height, center_x: Math.round(x + width / 2), center_y: Math.round(y + height / 2) }
      };
      // The frame path alone cannot reach into a shadow root.
      if (inShadow) item.scope_path = scope;
      items.push(item);
    }
  };
  walk(document, 0, 0, [], false, []);
  return { url: location.href, title: document.title, window_metrics: metrics,
           cross_origin_iframes: crossOrigin, elements: items };
})())JS";

const std::string_view LOCATE_ELEMENT_SCRIPT = R"JS((() => {
  const given = (v) => (typeof v === 'string' && v.length) ? v : null;
  const selector = given(__SELECTOR__);
  const text = given(__TEXT__);
  const role = given(__ROLE__);
  const index = __INDEX__;
  const iframePath = __IFRAME_PATH__;
  const scopePath = __SCOPE_PATH__;
  const expected = __EXPECT__;
  const onFound = __ON_FOUND__;
  const styleOf = (el) => {
    const view = el.ownerDocument && el.ownerDocument.defaultView;
    try { return view ? view.getComputedStyle(el) : null; } catch (e) { return null; }
  };
  const attr = (el, name) => el.getAttribute(name) || '';
  const clip = (s, n) => {
    if (s.length <= n) return s;
    const c = s.charCodeAt(n - 1);
    return s.slice(0, (c >= 0xD800 && c <= 0xDBFF) ? n - 1 : n);
  };
  // What the element collector records of an element, to tell whether a
  // selector still names the element a ref was bound to.
  // What a password field holds is never read out, nor matched against a text asked for.
  const valueOf = (el) => (el.tagName === 'INPUT' && String(el.type).toLowerCase() === 'password') ? '' : el.value;
  const ownText = (el) => {
    let t = el.innerText || '';
    if (!t) t = el.textContent || '';
    if (!t) t = String(valueOf(el) || '');
    return clip(t.replace(/\s+/g, ' ').trim(), 160);
  };
  const NO_TEXT = new Set(['button', 'submit', 'reset', 'checkbox', 'radio', 'file', 'image', 'hidden', 'range',
                           'color']);
  const inputType = (el) => el.tagName === 'INPUT' ? (String(el.type || '') || 'text') : '';
  // Fields whose text is what the user typed: their text changes, their kind does not.
  const holdsInput = (el) => el.isContentEditable || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' ||
    (el.tagName === 'INPUT' && !NO_TEXT.has(inputType(el).toLowerCase()));
  const same = (key, value) => !(key in expected) || expected[key] === value;
  const isRecorded = (el) => {
    if (!expected) return true;
    if (!same('tag', el.tagName.toLowerCase()) || !same('aria_label', attr(el, 'aria-label'))) return false;
    if (holdsInput(el)) return same('input_type', inputType(el)) && same('placeholder', attr(el, 'placeholder'));
    return same('text', ownText(el));
  };
  // The document or shadow root the selector belongs to: frames and open
  // shadow roots stepped into as the collector recorded them.
  const scopeRoot = () => {
    let root = document;
    const steps = scopePath.length ? scopePath : iframePath.map((f) => ({ frame: f }));
    for (const step of steps) {
      const isFrame = typeof step.frame === 'string';
      const host = root.querySelector(isFrame ? step.frame : String(step.shadow));
      if (!host) return null;
      if (isFrame) {
        try { root = host.contentDocument; } catch (e) { root = null; }
      } else {
        root = host.shadowRoot;
      }
      if (!root) return null;
    }
    return root;
  };
  let target = null;
  let refusal = null;
  if (selector) {
    const root = scopeRoot();
    if (root && !expected) {
      target = root.querySelector(selector);
    } else if (root) {
      // A ref's selector must name one element like the recorded one; the
      // first match alone could be another that came in before it.
      const like = Array.from(root.querySelectorAll(selector)).filter(isRecorded);
      if (like.length === 1) target = like[0];
      else if (like.length > 1) refusal = { reason: 'ambiguous', count: like.length };
    }
  }
  if (!target && !refusal && (selector || text || role)) {
    const all = [];
    const collect = (root) => {
      let list;
      try { list = root.querySelectorAll('*'); } catch (e) { return; }
      for (const el of list) {
        if (el.shadowRoot) collect(el.shadowRoot);
        if (el.tagName === 'IFRAME' || el.tagName === 'FRAME') {
          try { const d = el.contentDocument; if (d) collect(d); } catch (e) {}
        }
        all.push(el);
      }
    };
    collect(document);
    const roleL = role ? role.toLowerCase() : null;
    const textL = text ? text.toLowerCase() : null;
    const bySelector = (el) => {
      if (!selector) return false;
      try { return el.matches(selector); } catch (e) { return false; }
    };
    // Visible text only: innerText leaves out scripts, styles and hidden parts.
    const haystack = (el) => {
      const parts = [el.innerText, el.getAttribute('aria-label'), el.getAttribute('placeholder'), valueOf(el),
                     el.getAttribute('title')];
      return parts.filter((p) => p !== undefined && p !== null && String(p) !== '').map(String).join(' ')
        .replace(/\s+/g, ' ').toLowerCase();
    };
    const picked = [];
    for (const el of all) {
      const style = styleOf(el);
      if (!style || style.display === 'none' || style.visibility === 'hidden') continue;
      const r = el.getBoundingClientRect();
      if (!(r.width > 0 && r.height > 0)) continue;
      if (bySelector(el)) { picked.push([el, true]); continue; }
      if (!roleL && !textL) continue;
      if (roleL && (el.getAttribute('role') || '').toLowerCase() !== roleL &&
          el.tagName.toLowerCase() !== roleL) continue;
      // The page as a whole shows every text: it is never the element that does.
      if (textL && (el.tagName === 'HTML' || el.tagName === 'BODY' || !haystack(el).includes(textL))) continue;
      picked.push([el, false]);
    }
    if (expected) {
      // A ref names one element: only a single element like the recorded one will do.
      const like = picked.map(([el]) => el).filter(isRecorded);
      if (like.length === 1) target = like[0];
      else refusal = like.length ? { reason: 'ambiguous', count: like.length } : { reason: 'stale' };
    } else {
      // A text or role match that has a matching descendant (across shadow
      // roots and frames) stands back for it: the innermost element carries the text.
      __COMPOSED_PARENT__
      const covering = new Set();
      for (const [el, viaSelector] of picked) {
        if (viaSelector) continue;
        for (let a = up(el); a && !covering.has(a); a = up(a)) covering.add(a);
      }
      const list = picked.filter(([el, viaSelector]) => viaSelector || !covering.has(el)).map(([el]) => el);
      target = index < list.length ? list[index] : null;
    }
  }
  if (!target && expected && !refusal) refusal = { reason: 'stale' };
  if (!target) return refusal ? Object.assign({ found: false }, refusal) : { found: false };
  if (onFound) onFound(target);
  try {
    target.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
  } catch (e) {
    try { target.scrollIntoView(); } catch (e2) {}
  }
  let ox = 0, oy = 0;
  let w = target.ownerDocument ? target.ownerDocument.defaultView : null;
  while (w && w !== window) {
    let frame = null;
    try { frame = w.frameElement; } catch (e) { frame = null; }
    if (!frame) break;
    const fr = frame.getBoundingClientRect();
    const fs = styleOf(frame);
    ox += fr.left + frame.clientLeft + (fs ? (parseFloat(fs.paddingLeft) || 0) : 0);
    oy += fr.top + frame.clientTop + (fs ? (parseFloat(fs.paddingTop) || 0) : 0);
    w = w.parent;
  }
  const r = target.getBoundingClientRect();
  const t = clip(String(target.innerText || target.textContent || valueOf(target) || '').trim(), 120);
  return {
    found: true, tag: target.tagName.toLowerCase(), text: t,
    cx: ox + r.left + r.width / 2, cy: oy + r.top + r.height / 2,
    rect: { x: Math.round(ox + r.left), y: Math.round(oy + r.top), width: Math.round(r.width),
            height: Math.round(r.height) }
  };
})())JS";

const std::string_view PAGE_TEXT_SCRIPT = R"JS((() => {
  const selector = __SELECTOR__;
  const root = selector ? document.querySelector(selector) : (document.body || document.documentElement);
  if (!root) return { url: location.href, title: document.title, found: false, text: '' };
  const SKIP = new Set(['STYLE', 'SCRIPT', 'NOSCRIPT']);
  const pieces = [];
  const walk = (node) => {
    if (node.nodeType === 3) {
      const t = node.textContent.replace(/\s+/g, ' ').trim();
      if (t) pieces.push(t);
      return;
    }
    if (node.shadowRoot) walk(node.shadowRoot);
    for (const child of node.childNodes) {
      if (child.tagName && SKIP.has(child.tagName)) continue;
      walk(child);
    }
  };
  walk(root);
  const text = pieces.length ? pieces.join('\n') : String(root.innerText || root.textContent || '').trim();
  return { url: location.href, title: document.title, found: true, text };
})())JS";

const std::string_view kComposedParentJs = R"JS(const up = (n) => {
    const p = n.parentNode;
    if (!p) return null;
    if (p.nodeType === 11) return p.host || null;
    if (p.nodeType === 9) { try { return p.defaultView ? p.defaultView.frameElement : null; } catch (e) { return null; } }
    return p;
  };)JS";

// What moved is measured around an instant scroll: a page's smooth scrolling
// would still be under way when the script returns.
const std::string_view SCROLL_BY_SCRIPT = R"JS((() => {
  const s = __SELECTOR__;
  const el = s === null ? null : document.querySelector(s);
  if (s !== null && !el) return { found: false };
  const at = () => (el ? [el.scrollLeft, el.scrollTop] : [window.scrollX, window.scrollY]);
  const before = at();
  (el || window).scrollBy({ left: __DX__, top: __DY__, behavior: 'instant' });
  const after = at();
  return { found: true, x: Math.round(after[0] - before[0]), y: Math.round(after[1] - before[1]) };
})())JS";

std::string js_string_literal(std::string_view text) {
    return Json(std::string(text)).dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::string js_optional_string_literal(const std::optional<std::string>& text) {
    return text ? js_string_literal(*text) : "null";
}

std::string fill_script(std::string_view script, const std::vector<std::pair<std::string_view, std::string>>& values) {
    std::string out;
    out.reserve(script.size() + 256);
    size_t i = 0;
    while (i < script.size()) {
        bool replaced = false;
        if (script[i] == '_') {
            for (const auto& [name, value] : values) {
                if (!name.empty() && script.substr(i, name.size()) == name) {
                    out += value;
                    i += name.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out.push_back(script[i++]);
    }
    return out;
}

std::string collect_elements_script(bool include_all, uint64_t max_items) {
    return fill_script(COLLECT_ELEMENTS_SCRIPT, {{"__INCLUDE_ALL__", include_all ? "true" : "false"},
                                                 {"__MAX_ITEMS__", std::to_string(max_items == 0 ? 1 : max_items)}});
}

std::string locate_element_script(const LocateQuery& query) { return locate_element_script(query, "null"); }

std::string locate_element_script(const LocateQuery& query, std::string_view on_found) {
    Json path = Json::array();
    for (const auto& s : query.iframe_path) path.push_back(s);
    Json scope = Json::array();
    for (const auto& step : query.scope_path) {
        scope.push_back(step.frame ? Json{{"frame", step.selector}} : Json{{"shadow", step.selector}});
    }
    const auto literal = [](const Json& value) { return value.dump(-1, ' ', true, Json::error_handler_t::replace); };
    return fill_script(LOCATE_ELEMENT_SCRIPT,
                       {{"__SELECTOR__", js_optional_string_literal(query.selector)},
                        {"__TEXT__", js_optional_string_literal(query.text)},
                        {"__ROLE__", js_optional_string_literal(query.role)},
                        {"__INDEX__", std::to_string(query.index)},
                        {"__IFRAME_PATH__", literal(path)},
                        {"__SCOPE_PATH__", literal(scope)},
                        {"__EXPECT__", query.expect ? literal(*query.expect) : std::string("null")},
                        {"__ON_FOUND__", std::string(on_found)},
                        {"__COMPOSED_PARENT__", std::string(kComposedParentJs)}});
}

Json locate_element(CdpSession& session, const LocateQuery& query) {
    return cdp_evaluate(session, locate_element_script(query), false);
}

namespace {

// true when the page can parse the selector; a fragment answers without
// looking at the document.
const std::string_view SELECTOR_PARSES_SCRIPT =
    "(() => { try { document.createDocumentFragment().querySelector(__SELECTOR__); return true; } "
    "catch (e) { return false; } })()";

bool selector_parses(CdpSession& session, const std::string& selector) {
    try {
        const std::string script = fill_script(SELECTOR_PARSES_SCRIPT, {{"__SELECTOR__", js_string_literal(selector)}});
        return cdp_evaluate(session, script, false) != Json(false);
    } catch (const Error&) {
        return true;  // the page does not answer: the failure stands as it is
    }
}

}  // namespace

void refuse_invalid_selector(CdpSession& session, const std::optional<std::string>& selector, const Error& failure) {
    // The scripts skip an empty selector, so it cannot be what failed them.
    if (!selector || selector->empty() || session.pending_dialog) return;
    // A page that gave no answer in time would keep the question waiting as long again.
    if (dynamic_cast<const ws::ConnectionLost*>(&failure) || dynamic_cast<const CdpTimeout*>(&failure)) return;
    if (!selector_parses(session, *selector)) {
        throw PageRefusal(Error::wrap(failure, "Invalid CSS selector '" + *selector + "'"));
    }
}

Json evaluate_with_selector(CdpSession& session, const std::string& expression,
                            const std::optional<std::string>& selector) {
    try {
        return cdp_evaluate(session, expression, false);
    } catch (const Error& e) {
        refuse_invalid_selector(session, selector, e);
        throw;
    }
}

std::string page_text_script(const std::optional<std::string>& selector) {
    return fill_script(PAGE_TEXT_SCRIPT, {{"__SELECTOR__", js_string_literal(selector.value_or(""))}});
}

std::string scroll_by_script(const std::optional<std::string>& selector, int64_t dx, int64_t dy) {
    return fill_script(SCROLL_BY_SCRIPT, {{"__SELECTOR__", js_optional_string_literal(selector)},
                                          {"__DX__", std::to_string(dx)},
                                          {"__DY__", std::to_string(dy)}});
}

}  // namespace tovak::web
