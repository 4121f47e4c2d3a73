// The request hold's guard in the page: the channels the browser's request
// interception does not see (WebSocket messages, WebRTC, WebTransport), held
// in every realm of a held target before any of its scripts runs; and once
// sealed, the hints a page adds that the browser acts on without a request,
// reported.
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
  let held = true, told = 0;
  const tell = (method, url) => {
    if (told >= 1000) return;
    told += 1;
    try { apply(log, con, [MARK, method, String(url).slice(0, 2048)]); } catch (e) {}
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
  const here = (w) => { try { return String(w.location.href); } catch (e) { return ''; } };
  const first = (w, args) => String(args[0]);
  const URLC = g.URL;
  // A socket's address as the browser takes it: relative to the page.
  const absolute = (w, args) => { try { return String(new URLC(String(args[0]), here(w))); } catch (e) { return first(w, args); } };
  // Once nothing is to leave, the hints a page adds to its documents (a
  // preconnect, a DNS prefetch, speculation rules) are reported: the browser
  // acts on them with no request that could be held. Watched only from then
  // on, so that a page's load pays nothing for it. What it reads of the page
  // goes through the functions saved here, which the page cannot replace.
  const proto = (C) => (typeof C === 'function' ? C.prototype : undefined);
  const slot = (C, name) => { try { return describe(proto(C), name); } catch (e) { return undefined; } };
  const method = (C, name) => { const d = slot(C, name); return d && d.value; };
  const getter = (C, name) => { const d = slot(C, name); return d && d.get; };
  const call = (f, self, args) => {
    try { return f ? apply(f, self, args) : undefined; } catch (e) { return undefined; }
  };
  const Str = String, nullObject = Object.create, lower = String.prototype.toLowerCase;
  const MO = g.MutationObserver, observe = method(MO, 'observe'), disconnect = method(MO, 'disconnect');
  const nameOf = getter(g.Element, 'localName'), attrOf = method(g.Element, 'getAttribute');
  const shadowOf = getter(g.Element, 'shadowRoot'), typeOf = getter(g.Node, 'nodeType');
  const allOf = nullObject(null);  // by node type: element, document, fragment (a shadow root)
  allOf[1] = method(g.Element, 'querySelectorAll');
  allOf[9] = method(g.Document, 'querySelectorAll');
  allOf[11] = method(g.DocumentFragment, 'querySelectorAll');
  const lengthOf = getter(g.NodeList, 'length'), itemOf = method(g.NodeList, 'item');
  const kindOf = getter(g.MutationRecord, 'type'), targetOf = getter(g.MutationRecord, 'target');
  const addedOf = getter(g.MutationRecord, 'addedNodes');
  const wins = nullObject(null), pending = nullObject(null);  // windows; shadow roots made before the seal
  let winCount = 0, pendingCount = 0, sealed = false, watcher = null;
  // Whether the white-space separated words of `text` hold `want`, ignoring case.
  const hasWord = (text, want) => {
    const s = text == null ? '' : call(lower, Str(text), []) || '';
    let word = '';
    for (let i = 0; i <= s.length; i += 1) {
      const c = i < s.length ? s[i] : ' ';
      if (c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f') {
        if (word === want) return true;
        word = '';
      } else {
        word += c;
      }
    }
    return false;
  };
  const hint = (el) => {
    const name = call(nameOf, el, []);
    if (name === 'link') {
      const rel = call(attrOf, el, ['rel']);
      if (hasWord(rel, 'preconnect')) tell('PRECONNECT', call(attrOf, el, ['href']));
      if (hasWord(rel, 'dns-prefetch')) tell('DNS-PREFETCH', call(attrOf, el, ['href']));
    } else if (name === 'script' && hasWord(call(attrOf, el, ['type']), 'speculationrules')) {
      tell('SPECULATION-RULES', here(g));
    }
  };
  const each = (list, f) => {
    const n = call(lengthOf, list, []) || 0;
    for (let i = 0; i < n; i += 1) f(call(itemOf, list, [i]));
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
    if (sealed || !held || typeof MO !== 'function') return;
    sealed = true;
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
    if (watcher) call(disconnect, watcher, []);
    pendingCount = 0;
  };
  // A send that a script of this program stopped in the page itself, reported
  // with the guard's own (it holds the key, which no page sees).
  const stopped = (method, url) => {
    if (!held || told >= 1000) return;
    told += 1;
    try { apply(log, con, [MARK, 'STOPPED', Str(method).slice(0, 20), Str(url).slice(0, 2048)]); } catch (e) {}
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
        shadowMade(root);
        return root;
      });
    }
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
