// The request hold's guard in the page: the channels the browser's request
// interception does not see (WebSocket messages, WebRTC, WebTransport), held
// in every realm of a held target before any of its scripts runs; and once
// sealed, the hints a page adds that the browser acts on without a request,
// disarmed before a document holds them (or, where they got into one
// unseen, reported).
//
// The guard keeps the original functions to itself; a page that runs after
// it finds only the guarded ones, in every realm it can reach (frames get the
// guard as new documents, a window it opens gets it from the opener at once),
// so it has no way back to an original. It is let go only through the
// control it gives each realm, with a key that only the installing script
// holds (no function's own text shows it). Reports go to the console
// function saved at install, which the page cannot replace for the guard.

#include "core/web/request_hold.h"
#include "support/random_text.h"

namespace tovak::web {

namespace {

constexpr const char* kGuardBody = R"JS(  const g = globalThis;
  const own = Object.prototype.hasOwnProperty;
  const apply = Reflect.apply, construct = Reflect.construct;
  const define = Object.defineProperty, describe = Object.getOwnPropertyDescriptor;
  const log = console.debug, con = console;
  const Str = String, slice = String.prototype.slice;
  let held = true, told = 0;
  const tell = (method, url) => {
    if (told >= 1000) return;
    told += 1;
    try { apply(log, con, [MARK, method, apply(slice, Str(url), [0, 2048])]); } catch (e) {}
  };
  const refusal = (what) => new DOMException(what + ' is held while a task works on this site', 'NotAllowedError');
  const replace = (owner, name, make) => {
    try {
      const d = describe(owner, name);
      if (!d || typeof d.value !== 'function') return;
      define(owner, name, { value: make(d.value), writable: d.writable, enumerable: d.enumerable,
                            configurable: d.configurable });
    } catch (e) {}
  };
  // A constructor that refuses while held (or while `now()` says so); the
  // class stays what it was.
  const gate = (w, name, method, urlOf, now = () => held) => replace(w, name, (C) => {
    const G = function (...args) {
      if (!new.target) return apply(C, this, args);
      if (now()) { tell(method, urlOf(w, args)); throw refusal(name); }
      return construct(C, args, new.target === G ? C : new.target);
    };
    try { Object.setPrototypeOf(G, C); define(G, 'prototype', { value: C.prototype }); define(G, 'name', { value: name }); } catch (e) {}
    return G;
  });
  const here = (w) => { try { return Str(w.location.href); } catch (e) { return ''; } };
  const first = (w, args) => Str(args[0]);
  const URLC = g.URL;
  // A socket's address as the browser takes it: relative to the page.
  const absolute = (w, args) => { try { return Str(new URLC(Str(args[0]), here(w))); } catch (e) { return first(w, args); } };
  // Once nothing is to leave, the hints a page adds to its documents (a
  // preconnect, a DNS prefetch, a prefetch, speculation rules), on which the
  // browser acts with no request that could be held, are disarmed before any
  // document holds them: the calls that put elements or markup into a
  // document, or that make an element in one a hint, are wrapped in every
  // realm as it is installed (until the seal a wrapper costs one test), and
  // what they would add is made inert first (the hint's words leave its rel;
  // speculation rules get a type no browser runs), and reported as held.
  // What a document gets all the same (markup its parser puts there, a call
  // no wrapper sees) is reported by a watch of the documents, once it is
  // there and may have taken effect. Both read the page through the
  // functions saved here, which the page cannot replace.
  const proto = (C) => (typeof C === 'function' ? C.prototype : undefined);
  const slot = (C, name) => { try { return describe(proto(C), name); } catch (e) { return undefined; } };
  const method = (C, name) => { const d = slot(C, name); return d && d.value; };
  const getter = (C, name) => { const d = slot(C, name); return d && d.get; };
  const setter = (C, name) => { const d = slot(C, name); return d && d.set; };
  const call = (f, self, args) => {
    try { return f ? apply(f, self, args) : undefined; } catch (e) { return undefined; }
  };
  const nullObject = Object.create, lower = String.prototype.toLowerCase;
  const includes = String.prototype.includes;
  const MO = g.MutationObserver, observe = method(MO, 'observe'), disconnect = method(MO, 'disconnect');
  const nameOf = getter(g.Element, 'localName'), attrOf = method(g.Element, 'getAttribute');
  const setAttr = method(g.Element, 'setAttribute');
  const shadowOf = getter(g.Element, 'shadowRoot'), typeOf = getter(g.Node, 'nodeType');
  const connectedOf = getter(g.Node, 'isConnected'), baseOf = getter(g.Node, 'baseURI');
  const allOf = nullObject(null);  // by node type: element, document, fragment (a shadow root)
  allOf[1] = method(g.Element, 'querySelectorAll');
  allOf[9] = method(g.Document, 'querySelectorAll');
  allOf[11] = method(g.DocumentFragment, 'querySelectorAll');
  const lengthOf = getter(g.NodeList, 'length'), itemOf = method(g.NodeList, 'item');
  const kindOf = getter(g.MutationRecord, 'type'), targetOf = getter(g.MutationRecord, 'target');
  const addedOf = getter(g.MutationRecord, 'addedNodes');
  const makeElement = method(g.Document, 'createElement'), home = g.document;
  const contentOf = getter(g.HTMLTemplateElement, 'content');
  const htmlOf = getter(g.Element, 'innerHTML'), setHtml = setter(g.Element, 'innerHTML');
  const ownerOf = getter(g.Attr, 'ownerElement'), attrName = getter(g.Attr, 'name');
  const attrNs = getter(g.Attr, 'namespaceURI'), attrValue = getter(g.Attr, 'value');
  const setAttrValue = setter(g.Attr, 'value');
  const hasToken = method(g.DOMTokenList, 'contains'), dropToken = method(g.DOMTokenList, 'remove');
  const WM = g.WeakMap, mapGet = method(WM, 'get'), mapSet = method(WM, 'set');
  let roots = null, lists = null;  // host -> shadow root (a closed one is seen only here); a link's relList -> the link
  try { roots = new WM(); lists = new WM(); } catch (e) {}
  const wins = nullObject(null), pending = nullObject(null);  // windows; shadow roots made before the seal
  let winCount = 0, pendingCount = 0, sealed = false, armed = false, watcher = null, changes = 0;
  let place = null;  // where markup being read goes: its hints are read against that node's base
  const HINTS = nullObject(null);  // the rel words the browser acts on without a request the hold sees
  HINTS['preconnect'] = 'PRECONNECT';
  HINTS['dns-prefetch'] = 'DNS-PREFETCH';
  HINTS['prefetch'] = 'PREFETCH';
  const INERT = 'text/x-held-speculationrules';
  const space = (c) => c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f';
  const lowered = (text) => (text == null ? '' : call(lower, Str(text), []) || '');
  // What is reported of a hint: the address as the page wrote it, the base it
  // is read against, and whether it was held or may have taken effect.
  const tellHint = (kind, href, el, state) => {
    if (told >= 1000) return;
    told += 1;
    const base = call(baseOf, place || el, []);
    try {
      apply(log, con, [MARK, kind, call(slice, Str(href == null ? '' : href), [0, 2048]),
                       call(slice, Str(base == null ? '' : base), [0, 2048]), state]);
    } catch (e) {}
  };
  const isRules = (type) => {
    const s = lowered(type);
    let a = 0, b = s.length;
    while (a < b && space(s[a])) a += 1;
    while (b > a && space(s[b - 1])) b -= 1;
    return call(slice, s, [a, b]) === 'speculationrules';
  };
  // The words of a rel without its hints, each reported as held for the link
  // `el` (at `href`); null when it holds none.
  const dropHints = (rel, el, href) => {
    const s = rel == null ? '' : Str(rel);
    let kept = '', word = '', found = false;
    for (let i = 0; i <= s.length; i += 1) {
      const c = i < s.length ? s[i] : ' ';
      if (!space(c)) { word += c; continue; }
      if (word === '') continue;
      const kind = HINTS[lowered(word)];
      if (kind) { found = true; tellHint(kind, href, el, 'held'); } else { kept += (kept === '' ? '' : ' ') + word; }
      word = '';
    }
    return found ? kept : null;
  };
  const each = (list, f) => {
    const n = call(lengthOf, list, []) || 0;
    for (let i = 0; i < n; i += 1) f(call(itemOf, list, [i]));
  };
  const live = (node) => call(connectedOf, node, []) === true;
  const isNode = (x) => x !== null && typeof x === 'object' && call(typeOf, x, []) !== undefined;
  // Markup that goes to `to` made inert where it holds a hint (read in a
  // template, where nothing of it runs or loads); the same value when it holds none.
  const cleanMarkup = (html, to) => {
    const text = Str(html);
    const l = lowered(text);
    if (!call(includes, l, ['rel']) && !call(includes, l, ['script']) && !call(includes, l, ['srcdoc'])) return html;
    const t = call(makeElement, home, ['template']);
    if (!t) return html;
    call(setHtml, t, [text]);
    const before = changes, outer = place;
    place = place || to;
    try { disarmInert(call(contentOf, t, [])); } finally { place = outer; }
    return changes === before ? html : call(htmlOf, t, []);
  };
  // One element about to be in a document, or in markup read in a template.
  const disarm = (el) => {
    const name = call(nameOf, el, []);
    if (name === 'link') {
      const kept = dropHints(call(attrOf, el, ['rel']), el, call(attrOf, el, ['href']));
      if (kept !== null) { changes += 1; call(setAttr, el, ['rel', kept]); }
    } else if (name === 'script') {
      if (isRules(call(attrOf, el, ['type']))) {
        changes += 1;
        call(setAttr, el, ['type', INERT]);
        tellHint('SPECULATION-RULES', '', el, 'held');
      }
    } else if (name === 'iframe') {
      const doc = call(attrOf, el, ['srcdoc']);
      if (doc != null) {
        const safe = cleanMarkup(doc, el);
        if (safe !== doc) { changes += 1; call(setAttr, el, ['srcdoc', safe]); }
      }
    }
  };
  // A tree about to be in a document: its elements, and those of the shadow roots in it.
  const disarmTree = (node) => {
    const type = call(typeOf, node, []);
    const all = allOf[type];
    if (type === 1) disarm(node);
    if (!all) return;
    each(call(all, node, ['link, script, iframe']), disarm);
    const inner = (el) => {
      const root = call(shadowOf, el, []) || (roots && call(mapGet, roots, [el]));
      if (root) disarmTree(root);
    };
    if (type === 1) inner(node);
    each(call(all, node, ['*']), inner);
  };
  // Markup read in a template, with the templates in it (a shadow root made from markup).
  const disarmInert = (fragment) => {
    disarmTree(fragment);
    each(call(allOf[11], fragment, ['template']), (t) => disarmInert(call(contentOf, t, [])));
  };
  // A script that gets its text now runs then, speculation rules too.
  const scriptText = (self) => { if (live(self) && call(nameOf, self, []) === 'script') disarm(self); };
  // An attribute about to be set on an element in a document: the value to
  // set instead, or undefined to set the one given.
  const attrSet = (el, name, value) => {
    if (!live(el)) return undefined;  // looked at once it is put into one
    const tag = call(nameOf, el, []), key = lowered(name);
    if (tag === 'link' && key === 'rel') {
      const v = Str(value);
      const kept = dropHints(v, el, call(attrOf, el, ['href']));
      if (kept === null) return v;
      changes += 1;
      return kept;
    }
    if (tag === 'link' && key === 'href') {
      // A hint made before the seal acts on its new address: it is one no more.
      const v = Str(value);
      const kept = dropHints(call(attrOf, el, ['rel']), el, v);
      if (kept !== null) { changes += 1; call(setAttr, el, ['rel', kept]); }
      return v;
    }
    if (tag === 'script' && key === 'type') {
      const v = Str(value);
      if (!isRules(v)) return v;
      changes += 1;
      tellHint('SPECULATION-RULES', '', el, 'held');
      return INERT;
    }
    if (tag === 'iframe' && key === 'srcdoc') return cleanMarkup(value, el);
    return undefined;
  };
  const attrNodeSet = (el, attr) => {
    const ns = call(attrNs, attr, []);
    if (ns !== null && ns !== '') return;
    const value = call(attrValue, attr, []);
    const v = attrSet(el, call(attrName, attr, []), value);
    if (v !== undefined && v !== value) call(setAttrValue, attr, [v]);
  };
  // Wraps a method: once armed, `before` sees (and may change) its arguments first.
  const wrap = (owner, name, before) => replace(owner, name, (orig) => {
    const f = ({ [name](...args) {
      if (armed) { try { before(this, args); } catch (e) {} }
      return apply(orig, this, args);
    } })[name];
    try { define(f, 'length', { value: orig.length }); } catch (e) {}
    return f;
  });
  // Wraps a setter: once armed, `before` may give the value to set instead.
  const wrapSet = (owner, name, before) => {
    try {
      const d = describe(owner, name);
      if (!d || typeof d.set !== 'function') return;
      const orig = d.set;
      const f = describe({ set [name](v) {
        if (armed) { try { const r = before(this, v); if (r !== undefined) v = r; } catch (e) {} }
        apply(orig, this, [v]);
      } }, name).set;
      define(owner, name, { get: d.get, set: f, enumerable: d.enumerable, configurable: d.configurable });
    } catch (e) {}
  };
  const armHints = (w) => {
    const P = (name) => proto(w[name]);
    const N = P('Node'), E = P('Element'), F = P('DocumentFragment'), D = P('Document');
    const S = P('ShadowRoot'), L = P('HTMLLinkElement'), T = P('DOMTokenList');
    if (!N || !E) return;
    // Nodes put into `parent` (the first argument, or all of them; text as well as nodes).
    const into = (all) => (parent, args) => {
      if (!live(parent)) return;
      scriptText(parent);
      const n = all || args.length === 0 ? args.length : 1;
      for (let i = 0; i < n; i += 1) { if (isNode(args[i])) disarmTree(args[i]); }
    };
    // Nodes put beside `node`, into its parent.
    const beside = (node, args) => {
      if (!live(node)) return;
      for (let i = 0; i < args.length; i += 1) { if (isNode(args[i])) disarmTree(args[i]); }
    };
    const markupAt = (i) => (self, args) => { if (live(self) && args.length > i) args[i] = cleanMarkup(args[i], self); };
    const markupSet = (self, v) => (live(self) && call(nameOf, self, []) !== 'template' ? cleanMarkup(v, self) : undefined);
    // (indexed loops: in a window it opens, the page may have changed how arrays iterate)
    const parents = [E, F, D], children = [E, P('CharacterData'), P('DocumentType')];
    const adding = ['append', 'prepend', 'replaceChildren'], placing = ['before', 'after', 'replaceWith'];
    for (let i = 0; i < 3; i += 1) {
      wrap(N, ['appendChild', 'insertBefore', 'replaceChild'][i], into(false));
      for (let j = 0; j < 3; j += 1) {
        if (parents[i]) wrap(parents[i], adding[j], into(true));
        if (children[i]) wrap(children[i], placing[j], beside);
      }
    }
    wrap(E, 'insertAdjacentElement', (self, args) => { if (live(self) && isNode(args[1])) disarmTree(args[1]); });
    wrap(E, 'insertAdjacentHTML', markupAt(1));
    const holders = [E, S];
    for (let i = 0; i < 2; i += 1) {
      if (!holders[i]) continue;
      wrapSet(holders[i], 'innerHTML', markupSet);
      wrap(holders[i], 'setHTMLUnsafe', markupAt(0));
      wrap(holders[i], 'setHTML', markupAt(0));
    }
    wrapSet(E, 'outerHTML', markupSet);
    // A document parsed apart keeps the shadow roots its markup declares,
    // closed ones too, whose hints nobody could see once it is put in one.
    if (typeof w.Document === 'function') {
      wrap(w.Document, 'parseHTMLUnsafe', (self, args) => { if (args.length) args[0] = cleanMarkup(args[0], home); });
    }
    if (D) {
      const write = (self, args) => {
        let text = '';
        for (let i = 0; i < args.length; i += 1) text += Str(args[i]);
        const safe = cleanMarkup(text, self);
        if (safe !== text) { args.length = 1; args[0] = safe; }
      };
      wrap(D, 'write', write);
      wrap(D, 'writeln', write);
    }
    const R = P('Range');
    if (R) {
      const put = (self, args) => { if (isNode(args[0])) disarmTree(args[0]); };
      wrap(R, 'insertNode', put);
      wrap(R, 'surroundContents', put);
    }
    wrap(E, 'setAttribute', (self, args) => {
      if (args.length < 2) return;
      args[0] = Str(args[0]);
      const v = attrSet(self, args[0], args[1]);
      if (v !== undefined) args[1] = v;
    });
    wrap(E, 'setAttributeNS', (self, args) => {
      if (args.length < 3 || (args[0] !== null && args[0] !== undefined && Str(args[0]) !== '')) return;
      args[1] = Str(args[1]);
      const v = attrSet(self, args[1], args[2]);
      if (v !== undefined) args[2] = v;
    });
    wrap(E, 'setAttributeNode', (self, args) => { if (isNode(args[0])) attrNodeSet(self, args[0]); });
    wrap(E, 'setAttributeNodeNS', (self, args) => { if (isNode(args[0])) attrNodeSet(self, args[0]); });
    wrapSet(P('Attr'), 'value', (attr, v) => {
      const el = call(ownerOf, attr, []);
      const ns = call(attrNs, attr, []);
      return el && (ns === null || ns === '') ? attrSet(el, call(attrName, attr, []), v) : undefined;
    });
    if (L) {
      wrapSet(L, 'rel', (el, v) => attrSet(el, 'rel', v));
      wrapSet(L, 'href', (el, v) => attrSet(el, 'href', v));
      try {
        const d = describe(L, 'relList');
        const get = d && d.get;
        if (get && lists) {
          define(L, 'relList', { get: describe({ get relList() {
            const list = apply(get, this, []);
            call(mapSet, lists, [list, this]);
            return list;
          } }, 'relList').get, set: d.set, enumerable: d.enumerable, configurable: d.configurable });
        }
      } catch (e) {}
    }
    const sc = P('HTMLScriptElement');
    if (sc) {
      wrapSet(sc, 'type', (el, v) => attrSet(el, 'type', v));
      wrapSet(sc, 'text', (el) => { scriptText(el); });
    }
    wrapSet(N, 'textContent', (el) => { scriptText(el); });
    wrapSet(P('HTMLElement'), 'innerText', (el) => { scriptText(el); });
    wrapSet(P('HTMLIFrameElement'), 'srcdoc', (el, v) => attrSet(el, 'srcdoc', v));
    if (T && lists) {
      // A link's relList: hints added through it are held like a rel set.
      const linkOf = (list) => { const el = call(mapGet, lists, [list]); return el && live(el) ? el : null; };
      const hintOf = (token) => HINTS[lowered(token)];
      wrap(T, 'add', (list, args) => {
        const el = linkOf(list);
        if (!el) return;
        let n = 0;
        for (let i = 0; i < args.length; i += 1) {
          const token = Str(args[i]);
          const kind = hintOf(token);
          if (kind) { changes += 1; tellHint(kind, call(attrOf, el, ['href']), el, 'held'); } else { args[n] = token; n += 1; }
        }
        args.length = n;
      });
      replace(T, 'toggle', (orig) => ({ toggle(...args) {
        const el = armed ? linkOf(this) : null;
        if (el && args.length > 0) {
          const token = Str(args[0]);
          const kind = hintOf(token);
          if (kind && args[1] !== false && !call(hasToken, this, [token])) {
            changes += 1;
            tellHint(kind, call(attrOf, el, ['href']), el, 'held');
            return false;
          }
        }
        return apply(orig, this, args);
      } }).toggle);
      replace(T, 'replace', (orig) => ({ replace(...args) {
        const el = armed ? linkOf(this) : null;
        if (el && args.length > 1) {
          const kind = hintOf(Str(args[1]));
          if (kind) {
            changes += 1;
            tellHint(kind, call(attrOf, el, ['href']), el, 'held');
            const had = call(hasToken, this, [Str(args[0])]) === true;
            if (had) call(dropToken, this, [Str(args[0])]);
            return had;
          }
        }
        return apply(orig, this, args);
      } }).replace);
      wrapSet(T, 'value', (list, v) => { const el = linkOf(list); return el ? attrSet(el, 'rel', v) : undefined; });
    }
  };
  // Whether the white-space separated words of `text` hold `want`, ignoring case.
  const hasWord = (text, want) => {
    const s = lowered(text);
    let word = '';
    for (let i = 0; i <= s.length; i += 1) {
      const c = i < s.length ? s[i] : ' ';
      if (space(c)) {
        if (word === want) return true;
        word = '';
      } else {
        word += c;
      }
    }
    return false;
  };
  // What a watched document got: a hint in it may have taken effect.
  const hint = (el) => {
    const name = call(nameOf, el, []);
    if (name === 'link') {
      const rel = call(attrOf, el, ['rel']);
      // (a prefetch hint fetches, and fails like every request once sealed)
      if (hasWord(rel, 'preconnect')) tellHint('PRECONNECT', call(attrOf, el, ['href']), el, 'in-effect');
      if (hasWord(rel, 'dns-prefetch')) tellHint('DNS-PREFETCH', call(attrOf, el, ['href']), el, 'in-effect');
    } else if (name === 'script' && isRules(call(attrOf, el, ['type']))) {
      tellHint('SPECULATION-RULES', '', el, 'in-effect');
    }
  };
  // The elements of a tree; `f` for each, and `root` for each shadow root among them.
  const within = (node, f, root) => {
    each(call(allOf[call(typeOf, node, [])], node, ['*']), (el) => {
      if (f) f(el);
      const shadow = call(shadowOf, el, []);
      if (shadow) { root(shadow); within(shadow, f, root); }
    });
  };
  // What is added, then (where the page left the conversion of a list alone)
  // the changes of a hint's attributes too.
  const watchRoot = (root) => {
    call(observe, watcher, [root, { childList: true, subtree: true }]);
    call(observe, watcher,
         [root, { childList: true, subtree: true, attributes: true, attributeFilter: ['rel', 'href'] }]);
  };
  // What was added to a watched tree, and what it holds.
  const added = (node) => {
    if (call(typeOf, node, []) === 1) hint(node);
    within(node, hint, watchRoot);
  };
  const seen = (records) => {
    for (let i = 0; i < records.length; i += 1) {
      const r = records[i];
      const kind = call(kindOf, r, []);
      if (kind === 'attributes') hint(call(targetOf, r, []));
      if (kind === 'childList') each(call(addedOf, r, []), added);
    }
  };
  const watchTree = (root) => { watchRoot(root); within(root, null, watchRoot); };
  const seal = () => {
    if (sealed || !held) return;
    sealed = true;
    armed = true;
    if (typeof MO !== 'function') return;
    try { watcher = new MO(seen); } catch (e) { return; }
    for (let i = 0; i < winCount; i += 1) { try { watchTree(wins[i].document); } catch (e) {} }
    for (let i = 0; i < pendingCount; i += 1) watchTree(pending[i]);
    pendingCount = 0;
  };
  const shadowMade = (root) => {
    if (!held) return;
    if (sealed) watchTree(root); else pending[pendingCount++] = root;
  };
  const release = () => {
    held = false;
    armed = false;
    if (watcher) call(disconnect, watcher, []);
    pendingCount = 0;
  };
  // A send that a script of this program stopped in the page itself, reported
  // with the guard's own (it holds the key, which no page sees).
  const stopped = (method, url) => {
    if (!held || told >= 1000) return;
    told += 1;
    try { apply(log, con, [MARK, 'STOPPED', apply(slice, Str(method), [0, 20]), apply(slice, Str(url), [0, 2048])]); } catch (e) {}
  };
  const control = (key, what, method, url) => {
    if (key !== KEY) return;
    if (what === 'seal') seal(); else if (what === 'stopped') stopped(method, url); else release();
  };
  const install = (w) => {
    if (own.call(w, CONTROL)) return;
    define(w, CONTROL, { value: control });
    wins[winCount++] = w;
    if (sealed) { try { watchTree(w.document); } catch (e) {} }
    if (typeof w.Element === 'function') {
      replace(w.Element.prototype, 'attachShadow', (orig) => function attachShadow(...args) {
        const root = apply(orig, this, args);
        if (roots) call(mapSet, roots, [this, root]);
        shadowMade(root);
        return root;
      });
    }
    armHints(w);
    const WS = w.WebSocket;
    if (typeof WS === 'function') {
      const url = describe(WS.prototype, 'url');
      replace(WS.prototype, 'send', (orig) => function send(data) {
        if (!held) return apply(orig, this, [data]);
        let to;
        try { to = apply(url.get, this, []); } catch (e) { return apply(orig, this, [data]); }
        tell('WEBSOCKET', to);
      });
      // A close frame carries the page's code and reason: closed without them.
      replace(WS.prototype, 'close', (orig) => function close(...args) {
        if (held && args.length > 0) {
          try { tell('WEBSOCKET', apply(url.get, this, [])); } catch (e) { return apply(orig, this, args); }
          return apply(orig, this, []);
        }
        return apply(orig, this, args);
      });
    }
    // Once sealed, opening a socket could carry what was typed (in its
    // address, its protocols, a cookie): a new one is refused and reported.
    gate(w, 'WebSocket', 'WEBSOCKET', absolute, () => held && sealed);
    gate(w, 'WebSocketStream', 'WEBSOCKET', first);
    gate(w, 'WebTransport', 'WEBTRANSPORT', first);
    for (const name of ['RTCPeerConnection', 'webkitRTCPeerConnection']) {
      const C = w[name];
      if (typeof C !== 'function' || C.prototype === undefined) continue;
      const P = C.prototype;
      if (!own.call(P, CONTROL)) {
        define(P, CONTROL, { value: true });
        // Connections made before the guard: they negotiate and open nothing more.
        for (const m of ['setLocalDescription', 'setRemoteDescription', 'addIceCandidate', 'restartIce']) {
          replace(P, m, (f) => function (...args) {
            if (!held) return apply(f, this, args);
            tell('WEBRTC', here(w));
            return Promise.reject(refusal('A peer connection'));
          });
        }
        replace(P, 'createDataChannel', (f) => function (...args) {
          if (held) { tell('WEBRTC', here(w)); throw refusal('A data channel'); }
          return apply(f, this, args);
        });
      }
      gate(w, name, 'WEBRTC', here);
    }
    if (typeof w.RTCDataChannel === 'function') {
      replace(w.RTCDataChannel.prototype, 'send', (orig) => function send(...args) {
        if (!held) return apply(orig, this, args);
        tell('WEBRTC', here(w));
      });
    }
    // A window it opens is scriptable at once, before the browser has held it.
    replace(w, 'open', (orig) => function open(...args) {
      const child = apply(orig, this, args);
      if (child) { try { install(child); } catch (e) {} }
      return child;
    });
  };
  install(g);
)JS";

}  // namespace

HoldGuard new_hold_guard() {
    return HoldGuard{"__hold_" + random_hex(16), "hold-" + random_hex(16), random_hex(64)};
}

std::string hold_guard_script(const HoldGuard& guard) {
    std::string s = "(() => { try {\n";
    s += "  const CONTROL = " + Json(guard.control).dump() + ", MARK = " + Json(guard.mark).dump() +
         ", KEY = " + Json(guard.key).dump() + ";\n";
    s += kGuardBody;
    s += "} catch (e) {} })()";
    return s;
}

std::string hold_release_script(const HoldGuard& guard) {
    return "(() => { const c = globalThis[" + Json(guard.control).dump() + "]; if (typeof c === 'function') c(" +
           Json(guard.key).dump() + "); })()";
}

std::string hold_seal_script(const HoldGuard& guard) {
    return "(() => { const c = globalThis[" + Json(guard.control).dump() + "]; if (typeof c === 'function') c(" +
           Json(guard.key).dump() + ", 'seal'); })()";
}

}  // namespace tovak::web
