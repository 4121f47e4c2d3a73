// The dialog relay: a background tab holding a browser-level DevTools session
// of its own, attached to every page with page events on. Chromium hands the
// answer to a dialog only to sessions that saw it open and forgets them with
// their connection, so each command's short-lived session cannot answer a
// dialog opened during an earlier command; the relay's session outlives them.
#include "core/web/cdp.h"
#include "core/web/page_scripts.h"
#include "support/error.h"

namespace tovak::web {

namespace {

constexpr Timeout kRelayCallTimeout = std::chrono::seconds(5);

// The name under which the relay page reaches the browser-level session.
constexpr const char* kBindingName = "__tovakCdp";

// Runs in the relay page. Keeps, per page target, the attached session and the
// params of the dialog open there; `answer` sends the reply to that dialog
// over the session that saw it open. Resolves once the pages that exist now
// are attached (page events asked for, at most 300 ms on a blocked page).
constexpr const char* kRelayScript = R"JS((() => {
  if (window.__tovakRelay) return true;
  const cdp = window.__tovakCdp;
  let next = 1;
  const waiting = new Map();
  const sessions = new Map();
  const pages = new Map();
  const enabling = [];
  const send = (method, params, sessionId) => new Promise((resolve) => {
    const id = next++;
    waiting.set(id, resolve);
    const message = {id, method, params};
    if (sessionId) message.sessionId = sessionId;
    cdp.send(JSON.stringify(message));
  });
  cdp.onmessage = (text) => {
    let m;
    try { m = JSON.parse(text); } catch (e) { return; }
    if (m.id !== undefined) {
      const resolve = waiting.get(m.id);
      waiting.delete(m.id);
      if (resolve) resolve(m);
      return;
    }
    const p = m.params || {};
    if (m.method === 'Target.attachedToTarget') {
      const info = p.targetInfo || {};
      if (info.type !== 'page' || info.url.startsWith('about:blank#tovak-dialog-relay')) return;
      sessions.set(p.sessionId, info.targetId);
      pages.set(info.targetId, {session: p.sessionId, dialog: null});
      enabling.push(send('Page.enable', {}, p.sessionId));
      return;
    }
    if (m.method === 'Target.detachedFromTarget') {
      const target = sessions.get(p.sessionId);
      sessions.delete(p.sessionId);
      const page = pages.get(target);
      if (page && page.session === p.sessionId) pages.delete(target);
      return;
    }
    const page = pages.get(sessions.get(m.sessionId));
    if (!page) return;
    if (m.method === 'Page.javascriptDialogOpening') page.dialog = p;
    else if (m.method === 'Page.javascriptDialogClosed') page.dialog = null;
  };
  window.__tovakRelay = {
    pending: (target) => { const page = pages.get(target); return page && page.dialog ? page.dialog : null; },
    answer: (target, accept, promptText) => {
      const page = pages.get(target);
      if (!page || !page.dialog) return null;
      const params = {accept};
      if (promptText !== null) params.promptText = promptText;
      const dialog = page.dialog;
      return send('Page.handleJavaScriptDialog', params, page.session).then((reply) => ({dialog, reply}));
    },
  };
  document.title = 'tovak dialog relay';
  return send('Target.setAutoAttach', {autoAttach: true, waitForDebuggerOnStart: false, flatten: true})
    .then(() => Promise.race([Promise.all(enabling), new Promise((r) => setTimeout(r, 300))]))
    .then(() => true);
})())JS";

// "ws://127.0.0.1:9222/devtools/browser/<id>" to the page address of `target_id`
// on the same endpoint.
std::string page_socket_url(const std::string& browser_url, const std::string& target_id) {
    const size_t path = browser_url.find("/devtools/");
    if (path == std::string::npos) throw Error("Unexpected browser WebSocket URL: " + browser_url);
    return browser_url.substr(0, path) + "/devtools/page/" + target_id;
}

std::string string_member(const Json& object, const char* key, const std::string& what) {
    if (object.is_object()) {
        auto it = object.find(key);
        if (it != object.end() && it->is_string()) return it->get<std::string>();
    }
    throw Error(what + " returned no " + key);
}

}  // namespace

bool is_dialog_relay(const CdpTab& tab) { return tab.url.rfind("about:blank#tovak-dialog-relay", 0) == 0; }

bool is_current_dialog_relay(const CdpTab& tab) { return tab.url == kDialogRelayUrl; }

std::string install_dialog_relay(uint16_t port) {
    const std::string browser_url = string_member(fetch_cdp_version(port), "webSocketDebuggerUrl", "/json/version");
    CdpSession browser = cdp_connect_bare(browser_url);
    const Json created = cdp_call(browser, "Target.createTarget",
                                  Json{{"url", kDialogRelayUrl}, {"background", true}}, kRelayCallTimeout);
    const std::string target_id = string_member(created, "targetId", "Target.createTarget");
    const std::string url = page_socket_url(browser_url, target_id);
    try {
        cdp_call(browser, "Target.exposeDevToolsProtocol", Json{{"targetId", target_id}, {"bindingName", kBindingName}},
                 kRelayCallTimeout);
        CdpSession relay = cdp_connect(url);
        cdp_evaluate(relay, kRelayScript, true);
    } catch (const Error&) {
        // A relay that cannot work is no page of the user's either.
        try {
            cdp_call(browser, "Target.closeTarget", Json{{"targetId", target_id}}, kRelayCallTimeout);
        } catch (const Error&) {
        }
        throw;
    }
    return url;
}

std::optional<Json> relay_pending_dialog(const std::string& relay_url, const std::string& target_id) {
    CdpSession relay = cdp_connect_bare(relay_url);
    Json dialog = cdp_evaluate(relay, "window.__tovakRelay ? window.__tovakRelay.pending(" + js_string_literal(target_id) +
                                          ") : null",
                               false);
    if (dialog.is_null()) return std::nullopt;
    return dialog;
}

std::optional<RelayAnswer> relay_answer_dialog(const std::string& relay_url, const std::string& target_id,
                                               bool accept, const std::optional<std::string>& prompt_text) {
    CdpSession relay = cdp_connect_bare(relay_url);
    const std::string text = prompt_text ? js_string_literal(*prompt_text) : "null";
    const Json answer = cdp_evaluate(relay,
                                     "window.__tovakRelay ? window.__tovakRelay.answer(" + js_string_literal(target_id) +
                                         ", " + (accept ? "true" : "false") + ", " + text + ") : null",
                                     true);
    if (!answer.is_object() || !answer.contains("reply")) return std::nullopt;
    const Json& reply = answer["reply"];
    if (reply.is_object()) {
        if (auto err = reply.find("error"); err != reply.end()) {
            throw_cdp_reply_error(*err, "Page.handleJavaScriptDialog");
        }
    }
    auto result = reply.is_object() ? reply.find("result") : reply.end();
    return RelayAnswer{answer.value("dialog", Json(nullptr)),
                       reply.is_object() && result != reply.end() ? *result : Json::object()};
}

}  // namespace tovak::web
