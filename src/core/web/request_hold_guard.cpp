// The request hold's guard in the page: the channels the browser's request
// interception does not see (WebSocket messages, WebRTC, WebTransport), held
// in every realm of a held target before any of its scripts runs.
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
  // A constructor that refuses while held; the class stays what it was.
  const gate = (w, name, method, urlOf) => replace(w, name, (C) => {
    const G = function (...args) {
      if (!new.target) return apply(C, this, args);
      if (held) { tell(method, urlOf(w, args)); throw refusal(name); }
      return construct(C, args, new.target === G ? C : new.target);
    };
    try { Object.setPrototypeOf(G, C); define(G, 'prototype', { value: C.prototype }); define(G, 'name', { value: name }); } catch (e) {}
    return G;
  });
  const here = (w) => { try { return String(w.location.href); } catch (e) { return ''; } };
  const first = (w, args) => String(args[0]);
  const install = (w) => {
    if (own.call(w, CONTROL)) return;
    define(w, CONTROL, { value: (key) => { if (key === KEY) held = false; } });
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

}  // namespace tovak::web
