// One page load in a tab, with or without the route run's hold on the tab's
// requests (every request paused by the browser and let go or failed by this
// program), for the cost of that interception (see request_hold.sh).
//
//   request_hold_load PORT TARGET_ID URL [hold]
//
// With `hold`, the tab is held first, as a route run without --submit holds
// it; then the URL is opened and the load event awaited (30 s at most). The
// URL gets a fresh "?n=<number>" so that no subresource comes from a cache.
// Prints the milliseconds from the navigation to the load event; exits 1 on
// any failure.
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "core/web/cdp.h"
#include "core/web/request_hold.h"
#include "support/error.h"

int main(int argc, char** argv) {
    using namespace tovak;
    if (argc < 4 || argc > 5 || (argc == 5 && std::string(argv[4]) != "hold")) {
        std::fprintf(stderr, "usage: request_hold_load PORT TARGET_ID URL [hold]\n");
        return 2;
    }
    try {
        const auto port = static_cast<uint16_t>(std::stoi(argv[1]));
        const std::string target = argv[2];
        std::unique_ptr<web::RequestHold> hold;
        if (argc == 5) {
            hold = std::make_unique<web::RequestHold>(port, std::vector<std::string>{});
            hold->hold(target);
        }
        web::CdpSession page = web::cdp_connect("ws://127.0.0.1:" + std::to_string(port) + "/devtools/page/" + target);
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
