// The request hold's connection: a browser-level DevTools WebSocket served by
// a thread of its own, so that every paused request is answered at once while
// the caller works (Boost.Asio, kept to this file).
#include <utility>  // before Boost.Asio, which uses std::exchange without it

#include <boost/asio.hpp>
#include <future>
#include <thread>

#include "backend/interrupt.h"
#include "core/web/cdp.h"
#include "core/web/devtools_link.h"
#include "core/web/request_hold.h"
#include "support/error.h"

namespace tovak::web {

namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kConnectLimit{2000};
// How long the browser has to attach to a tab and turn its interception on.
constexpr milliseconds kHoldLimit{10000};
constexpr milliseconds kQuietPoll{50};
// How long the guards of the pages have to be let go when the hold ends.
constexpr milliseconds kReleaseLimit{3000};
// Before the seal, what a page starts as it loads (its workers and frames,
// the sockets they open) is let start: once sealed, nothing may connect. The
// seal waits until nothing is being held and nothing has started for a
// while, for at most the limit.
constexpr milliseconds kSettleQuiet{500};
constexpr milliseconds kSettleLimit{3000};

}  // namespace

struct RequestHold::Impl {
    asio::io_context ioc;
    DevtoolsLink link{ioc};
    HoldCore core;
    asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
    std::thread thread;

    Impl(std::vector<std::string> secrets, std::set<std::string> sites)
        : core(HoldCore::Io{[this](const Json& command) { link.send(command); }, [] { return Clock::now(); }},
               std::move(secrets), new_hold_guard(), std::move(sites)) {}

    // Runs `start` on the connection's thread with a callback for its
    // outcome, and waits up to `limit` for it. None when done; else why not.
    std::optional<std::string> await(const std::function<void(HoldCore::Done)>& start, milliseconds limit) {
        auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
        auto outcome = promise->get_future();
        asio::post(ioc, [start, promise] {
            start([promise](const std::optional<std::string>& error) { promise->set_value(error); });
        });
        if (outcome.wait_for(limit) != std::future_status::ready) {
            return "the browser did not answer within " + std::to_string(limit.count() / 1000) + " s";
        }
        return outcome.get();
    }

    // Runs `fn` on the connection's thread and returns its result.
    template <class Fn>
    auto on_thread(Fn fn) -> decltype(fn()) {
        std::packaged_task<decltype(fn())()> task(std::move(fn));
        auto result = task.get_future();
        asio::post(ioc, [&task] { task(); });
        return result.get();
    }
};

RequestHold::RequestHold(uint16_t port, std::vector<std::string> secrets, std::set<std::string> sites)
    : impl_(std::make_unique<Impl>(std::move(secrets), std::move(sites))) {
    const std::string url = string_member(fetch_cdp_version(port), "webSocketDebuggerUrl");
    if (url.empty()) throw Error("CDP /json/version did not provide webSocketDebuggerUrl");
    Impl& m = *impl_;
    m.link.connect(url, kConnectLimit);
    m.link.read(
        [&m](const Json& message) {
            try {
                m.core.on_message(message);
            } catch (const std::exception& e) {
                m.core.lost(std::string("unreadable message: ") + e.what());
                m.link.close();
            }
        },
        [&m] { m.core.lost("closed"); });
    m.core.start();
    m.thread = std::thread([&m] { m.ioc.run(); });
}

RequestHold::~RequestHold() {
    Impl& m = *impl_;
    // The pages are the user's again: their guards go before the connection,
    // whose end makes the browser drop the rest (interception, offline).
    m.await([&m](HoldCore::Done done) { m.core.release(std::move(done)); }, kReleaseLimit);
    // Closing lets every pending operation end; the thread then runs out of work.
    asio::post(m.ioc, [&m] { m.link.close(); });
    m.work.reset();
    m.thread.join();
}

void RequestHold::hold(const std::string& target_id) {
    const auto error = impl_->await([this, target_id](HoldCore::Done done) { impl_->core.hold(target_id, std::move(done)); },
                                    kHoldLimit);
    if (error) throw Error("Could not hold the requests of tab " + target_id + ": " + *error);
}

void RequestHold::hold_site(const std::string& url) {
    if (site_of(url).empty()) return;
    const std::string origin = url_origin(url);
    const auto error = impl_->await([this, origin](HoldCore::Done done) { impl_->core.hold_site(origin, std::move(done)); },
                                    kHoldLimit);
    if (error) throw Error("Could not hold the other tabs and workers of " + origin + ": " + *error);
}

void RequestHold::seal() {
    const auto end = Clock::now() + kSettleLimit;
    for (;;) {
        const auto [settling, last] =
            impl_->on_thread([this] { return std::pair(impl_->core.settling(), impl_->core.last_start()); });
        const auto now = Clock::now();
        if ((!settling && now - last >= kSettleQuiet) || now >= end) break;
        const Clock::duration until = settling ? Clock::duration(kQuietPoll) : last + kSettleQuiet - now;
        win32::sleep_unless_interrupted(
            std::chrono::ceil<milliseconds>(std::min<Clock::duration>({until, end - now, kQuietPoll})));
    }
    const auto error = impl_->await([this](HoldCore::Done done) { impl_->core.seal(std::move(done)); }, kHoldLimit);
    if (error) throw Error("Could not stop everything the pages send: " + *error);
    const auto watch =
        impl_->await([this](HoldCore::Done done) { impl_->core.watch_seal(std::move(done)); }, kHoldLimit);
    if (watch) throw Error("Could not watch what the browser does for the pages on its own: " + *watch);
}

void RequestHold::set_step(size_t step) {
    impl_->on_thread([this, step] { impl_->core.set_step(step); });
}

void RequestHold::acted() {
    impl_->on_thread([this] { impl_->core.acted(); });
}

HoldCore::Busy RequestHold::wait_quiet(milliseconds quiet, milliseconds limit, milliseconds channel_limit) {
    const auto start = Clock::now();
    for (;;) {
        const auto now = Clock::now();
        const HoldCore::Busy busy = impl_->on_thread([this, now, quiet] { return impl_->core.busy(now, quiet); });
        if (!busy.any()) return busy;
        if (now - start >= limit || (!busy.requests && now - start >= channel_limit)) return busy;
        const Clock::duration left = std::min(start + limit - now, busy.requests ? Clock::duration::max()
                                                                                 : start + channel_limit - now);
        // A stop request (Ctrl-C) ends the wait: the hold then ends as the
        // caller unwinds, and lets the pages' guards go on its way out.
        win32::sleep_unless_interrupted(std::chrono::ceil<milliseconds>(std::min<Clock::duration>(left, kQuietPoll)));
    }
}

HoldReporter RequestHold::reporter() const {
    // Fixed when the hold was made: read without the connection's thread.
    const HoldGuard& guard = impl_->core.guard();
    return HoldReporter{guard.control, guard.key};
}

std::vector<BlockedRequest> RequestHold::blocked() {
    return impl_->on_thread([this] { return impl_->core.blocked(); });
}

std::vector<HoldCore::Escape> RequestHold::escapes() {
    return impl_->on_thread([this] { return impl_->core.escapes(); });
}

HoldCore::Documents RequestHold::documents(const std::string& target_id) {
    return impl_->on_thread([this, &target_id] { return impl_->core.documents(target_id); });
}

std::optional<std::string> RequestHold::breach() {
    return impl_->on_thread([this] { return impl_->core.breach(); });
}

}  // namespace tovak::web
