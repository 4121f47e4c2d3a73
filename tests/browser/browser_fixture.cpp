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

nlohmann::json WebBrowser::session_json() const { return read_session_file(session_file()); }

}  // namespace tovak::test
