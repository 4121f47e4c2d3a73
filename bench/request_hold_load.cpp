// One page load in a tab, with or without the route run's hold on the tab's
// requests (every request paused by the browser and let go or failed by this
// program), for the cost of that interception (see request_hold.sh).
//
//   request_hold_load PORT TARGET_ID URL [hold|intercept]
//
// With `hold`, the tab is held first, as a route run without --submit holds
// it. With `intercept`, the browser's interception alone is turned on for the
// tab, with the hold's filters before the seal, and every paused request is
// let go at once: the floor of what a hold can cost. Then the URL is opened
// and the load event awaited (30 s at most). The
// URL gets a fresh "?n=<number>" so that no subresource comes from a cache.
// Prints the milliseconds from the navigation to the load event; exits 1 on
// any failure.
#include "core/web/devtools_link.h"  // first: Boost.Asio

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "core/web/cdp.h"
#include "core/web/request_hold.h"
#include "support/error.h"

using namespace tovak;

namespace {

// The tab's requests intercepted with the hold's filters and let go at once,
// on a connection and thread of their own, until destroyed.
class Interception {
public:
    explicit Interception(const std::string& url) {
        link_.connect(url, std::chrono::seconds(2));
        // The reply to Fetch.enable: its error, or "" once on.
        auto enabled = std::make_shared<std::promise<std::string>>();
        auto reply = enabled->get_future();
        link_.read(
            [this, enabled](const Json& message) {
                if (message.value("id", 0) == 1) {
                    enabled->set_value(message.contains("error") ? message["error"].dump() : "");
                    return;
                }
                if (message.value("method", "") != "Fetch.requestPaused") return;
                const std::string id = message["params"].value("requestId", "");
                link_.send(Json{{"id", ++next_id_}, {"method", "Fetch.continueRequest"}, {"params", {{"requestId", id}}}});
            },
            [] {});
        link_.send(Json{{"id", 1}, {"method", "Fetch.enable"}, {"params", {{"patterns", web::reading_patterns()}}}});
        thread_ = std::thread([this] { ioc_.run(); });
        std::string error = "Fetch.enable was not answered within 10 s";
        if (reply.wait_for(std::chrono::seconds(10)) == std::future_status::ready) error = reply.get();
        if (!error.empty()) {
            stop();  // a thread left running would end the program
            throw Error(error);
        }
    }
    ~Interception() { stop(); }

private:
    boost::asio::io_context ioc_;
    web::DevtoolsLink link_{ioc_};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{ioc_.get_executor()};
    std::thread thread_;
    int next_id_ = 1;

    void stop() {
        if (!thread_.joinable()) return;
        boost::asio::post(ioc_, [this] { link_.close(); });
        work_.reset();
        thread_.join();
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 5 ? argv[4] : "";
    if (argc < 4 || argc > 5 || (argc == 5 && mode != "hold" && mode != "intercept")) {
        std::fprintf(stderr, "usage: request_hold_load PORT TARGET_ID URL [hold|intercept]\n");
        return 2;
    }
    try {
        const auto port = static_cast<uint16_t>(std::stoi(argv[1]));
        const std::string target = argv[2];
        const std::string page_url = "ws://127.0.0.1:" + std::to_string(port) + "/devtools/page/" + target;
        std::unique_ptr<web::RequestHold> hold;
        std::unique_ptr<Interception> interception;
        if (mode == "hold") {
            hold = std::make_unique<web::RequestHold>(port, std::vector<std::string>{});
            hold->hold(target);
        } else if (mode == "intercept") {
            interception = std::make_unique<Interception>(page_url);
        }
        web::CdpSession page = web::cdp_connect(page_url);
        web::cdp_call(page, "Page.enable", Json::object(), web::kPageCallTimeout);
        const std::string url = std::string(argv[3]) + "?n=" + std::to_string(std::random_device{}());
        const auto start = std::chrono::steady_clock::now();
        web::cdp_call(page, "Page.navigate", Json{{"url", url}}, web::kPageCallTimeout);
        if (!web::cdp_wait_event(page, std::chrono::seconds(30), {"Page.loadEventFired"})) {
            throw Error("no load event within 30 s");
        }
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        std::printf("%.2f\n", took.count());
        if (hold) {
            if (auto why = hold->breach()) throw Error(*why);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "request_hold_load: %s\n", e.what());
        return 1;
    }
}
