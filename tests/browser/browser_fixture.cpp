#include "session_file.h"
#include "browser/browser_fixture.h"

#include <chrono>
#include <thread>

#include "support/error.h"
#include "text.h"

namespace tovak::test {

web::CdpTab WebBrowser::open_tab(const std::string& page) {
    const std::string url = site_->url(page);
    web::CdpTab tab = web::open_new_tab(port_, url);
    // A new tab shows about:blank, complete, until the page commits.
    for (int i = 0; i < 400; ++i) {
        try {
            if (eval_in(tab, "[location.href, document.readyState]") == nlohmann::json::array({url, "complete"})) break;
        } catch (const Error&) {
            // between documents
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return tab;
}

nlohmann::json WebBrowser::eval_in(const web::CdpTab& tab, const std::string& expression) {
    auto [cdp, picked] = web::connect_page(port_, tab.id, std::nullopt);
    return web::cdp_evaluate(cdp, expression, true);
}

std::vector<nlohmann::json> WebBrowser::page_targets_seen_by_a_new_client(uint16_t port) {
    web::CdpSession browser = web::cdp_connect_bare(web::fetch_cdp_version(port)["webSocketDebuggerUrl"]);
    const nlohmann::json r = web::cdp_call(browser, "Target.getTargets", nlohmann::json::object(), std::chrono::seconds(5));
    std::vector<nlohmann::json> pages;
    for (const auto& t : r["targetInfos"]) {
        if (t["type"] == "page") pages.push_back(t);
    }
    return pages;
}

nlohmann::json WebBrowser::channels_in_every_page(uint16_t port) {
    const char* script = R"JS((() => {
  const found = [];
  for (const name of Object.getOwnPropertyNames(window)) {
    let v;
    try { v = window[name]; } catch (e) { continue; }
    if (v && (typeof v === 'object' || typeof v === 'function') && typeof v.send === 'function' && 'onmessage' in v) found.push(name);
  }
  return found;
})())JS";
    nlohmann::json out = nlohmann::json::object();
    for (const auto& t : page_targets_seen_by_a_new_client(port)) {
        const std::string id = t["targetId"];
        web::CdpSession page = web::cdp_connect("ws://127.0.0.1:" + std::to_string(port) + "/devtools/page/" + id);
        out[t["url"].get<std::string>() + " " + id] = web::cdp_evaluate(page, script, false);
    }
    return out;
}

nlohmann::json WebBrowser::session_json() const { return read_session_file(session_file()); }

}  // namespace tovak::test
