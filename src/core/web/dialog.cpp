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

    // A dialog opened during an earlier command is known, and answerable, only
    // through the keeper's session; the page's own session would wait on it.
    if (auto answered = keeper_answer(port, tab.id, accept, text)) {
        return dialog_result(port, tab, accept, std::move(answered->dialog), std::move(answered->result));
    }

    CdpSession cdp = open_page_session(port, tab);
    const std::optional<Json> dialog = cdp.pending_dialog;
    Json params{{"accept", accept}};
    if (text) params["promptText"] = *text;
    Json result = cdp_call(cdp, "Page.handleJavaScriptDialog", std::move(params), kCommandTimeout);
    return dialog_result(port, tab, accept, dialog, std::move(result));
}

}  // namespace tovak::web
