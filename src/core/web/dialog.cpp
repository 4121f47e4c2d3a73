// `web dialog`: answering the JavaScript dialog that blocks a page.
#include "core/web/actions.h"
#include "core/web/cdp.h"
#include "core/web/dialog_keeper.h"
#include "support/unicode.h"

namespace tovak::web {

namespace {

constexpr Timeout kCommandTimeout = std::chrono::seconds(12);

Json dialog_result(uint16_t port, const CdpTab& tab, bool accept, const std::optional<Json>& dialog, Json result) {
    return Json{{"backend", "cdp"},
                {"port", port},
                {"target_id", tab.id},
                {"action", accept ? "accept" : "dismiss"},
                {"dialog", dialog ? *dialog : Json(nullptr)},
                {"result", std::move(result)}};
}

// The browser's refusal of the answer: a DevTools error reply, which it gives
// when the tab shows no dialog (the parameters are always well formed).
bool is_answer_refused(const Error& e) {
    return e.message().starts_with("CDP error (") &&
           e.message().find(") in Page.handleJavaScriptDialog: ") != std::string::npos;
}

}  // namespace

bool dialog_accepts(const std::string& action) {
    const std::string word = to_lower_unicode(trim_unicode(action));
    for (const char* w : {"accept", "ok", "yes", "confirm"})
        if (word == w) return true;
    for (const char* w : {"dismiss", "no", "cancel", "close"})
        if (word == w) return false;
    throw Error("Unsupported dialog action '" + word + "' (expected 'accept' or 'dismiss')");
}

Json handle_dialog(session::LoadedSession& session, const std::string& action, const OptText& text,
                   std::optional<uint16_t> port_option, const OptText& tab_query) {
    const bool accept = dialog_accepts(action);
    const uint16_t port = resolve_cdp_port(port_option, session.data.web_cdp_port);
    const std::vector<CdpTab> tabs = list_page_tabs(port);
    const CdpTab tab = pick_page_tab(tabs, tab_query, session.data.web_target_id);
    // A tab without a dialog answers with a bare DevTools error ("No dialog is
    // showing"), through the keeper or directly: say what it means.
    const auto none_open = [&](const Error& e) {
        return Error::wrap(Error("the tab " + quoted_clip(tab.title.empty() ? tab.url : tab.title) +
                                 " has no JavaScript dialog (alert, confirm or prompt) open that tovak can answer; "
                                 "nothing was " + (accept ? "accepted" : "dismissed")),
                           e.full_message());
    };

    // A dialog opened during an earlier command is known, and answerable, only
    // through the keeper's session; the page's own session would wait on it.
    try {
        if (auto answered = keeper_answer(port, tab.id, accept, text)) {
            return dialog_result(port, tab, accept, std::move(answered->dialog), std::move(answered->result));
        }
    } catch (const Error& e) {
        if (!is_answer_refused(e)) throw;
        throw none_open(e);
    }

    CdpSession cdp = open_page_session(port, tab);
    const std::optional<Json> dialog = cdp.pending_dialog;
    Json params{{"accept", accept}};
    if (text) params["promptText"] = *text;
    Json result;
    try {
        result = cdp_call(cdp, "Page.handleJavaScriptDialog", std::move(params), kCommandTimeout);
    } catch (const Error& e) {
        if (dialog || !is_answer_refused(e)) throw;
        throw none_open(e);
    }
    return dialog_result(port, tab, accept, dialog, std::move(result));
}

}  // namespace tovak::web
