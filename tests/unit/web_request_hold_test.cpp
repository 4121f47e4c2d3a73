// The request hold's bookkeeping, driven by scripted browser messages: what
// it holds, when a held target may run, what goes on and what is failed.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <set>

#include "core/web/request_hold.h"

namespace tovak::web {
namespace {

using Clock = HoldCore::Clock;

const HoldGuard kGuard{"__hold_c", "hold-mark", "key-123"};
// What holds each kind of target.
const std::vector<std::string> kPageHeld{"Network.enable", "Runtime.enable", "Fetch.enable", "Page.enable",
                                         "Page.addScriptToEvaluateOnNewDocument", "Target.setAutoAttach"};
const std::vector<std::string> kPageOffline{"Network.enable", "Runtime.enable", "Network.emulateNetworkConditions",
                                            "Fetch.enable", "Page.enable", "Page.addScriptToEvaluateOnNewDocument",
                                            "Target.setAutoAttach"};
const std::vector<std::string> kWorkerHeld{"Network.enable", "Runtime.enable", "Fetch.enable", "Runtime.evaluate",
                                           "Target.setAutoAttach"};
const std::vector<std::string> kWorkerOffline{"Network.enable", "Runtime.enable", "Network.emulateNetworkConditions",
                                              "Fetch.enable", "Runtime.evaluate", "Target.setAutoAttach"};
// What a tab of no held site is asked, to learn its frames.
const std::vector<std::string> kFramesRead{"Page.getFrameTree", "Target.setAutoAttach"};

class HoldScript {
public:
    explicit HoldScript(std::vector<std::string> secrets = {}, std::set<std::string> origins = {})
        : core_(HoldCore::Io{[this](const Json& command) { sent_.push_back(command); }, [this] { return now_; }},
                std::move(secrets), kGuard, std::move(origins)) {}

    HoldCore& core() { return core_; }
    std::vector<Json> take_sent() {
        std::vector<Json> out(sent_.begin(), sent_.end());
        sent_.clear();
        return out;
    }
    // "method@session" of each command sent since the last call.
    std::vector<std::string> sent_names() {
        last_ = take_sent();
        std::vector<std::string> out;
        for (const Json& c : last_) out.push_back(c["method"].get<std::string>() + "@" + c.value("sessionId", ""));
        return out;
    }
    // The command of that name among those sent_names() last took (to that session, when given).
    Json last(const std::string& method, const std::string& session = "") const {
        for (const Json& c : last_) {
            if (c["method"] == method && (session.empty() || c.value("sessionId", "") == session)) return c;
        }
        ADD_FAILURE() << "no " << method;
        return Json();
    }
    // Answers every command sent_names() last took.
    void reply_last() {
        for (const Json& c : std::vector<Json>(last_)) reply(c);
    }
    void reply(const Json& command, Json result = Json::object()) {
        Json m{{"id", command["id"]}, {"result", std::move(result)}};
        if (command.contains("sessionId")) m["sessionId"] = command["sessionId"];
        core_.on_message(m);
    }
    void refuse(const Json& command, const std::string& message) {
        core_.on_message(Json{{"id", command["id"]}, {"error", {{"code", -32601}, {"message", message}}}});
    }
    void event(const std::string& method, Json params, const std::string& session = "") {
        Json m{{"method", method}, {"params", std::move(params)}};
        if (!session.empty()) m["sessionId"] = session;
        core_.on_message(m);
    }
    void attached(const std::string& session, Json info, bool waiting, const std::string& parent = "") {
        event("Target.attachedToTarget",
              {{"sessionId", session}, {"targetInfo", std::move(info)}, {"waitingForDebugger", waiting}}, parent);
    }
    void paused(const std::string& session, const std::string& id, const std::string& method, const std::string& url,
                const std::string& type = "XHR") {
        event("Fetch.requestPaused",
              {{"requestId", id}, {"request", {{"method", method}, {"url", url}}}, {"resourceType", type}}, session);
    }
    // Answers the commands that hold a target, which must be `expected` (by method).
    void hold_replies(const std::string& session, const std::vector<std::string>& expected) {
        std::vector<std::string> want;
        for (const std::string& m : expected) want.push_back(m + "@" + session);
        EXPECT_EQ(sent_names(), want);
        for (const Json& c : std::vector<Json>(last_)) reply(c);
    }
    // Answers the reads of a tab's frames: its frame tree holds frames at these addresses.
    void frames_replies(const std::string& session, const std::vector<std::string>& frames) {
        std::vector<std::string> want;
        for (const std::string& m : kFramesRead) want.push_back(m + "@" + session);
        EXPECT_EQ(sent_names(), want);
        Json tree{{"frame", {{"url", frames.empty() ? "about:blank" : frames[0]}}}, {"childFrames", Json::array()}};
        for (size_t i = 1; i < frames.size(); ++i) tree["childFrames"].push_back({{"frame", {{"url", frames[i]}}}});
        for (const Json& c : std::vector<Json>(last_)) {
            reply(c, c["method"] == "Page.getFrameTree" ? Json{{"frameTree", tree}} : Json::object());
        }
    }
    // Starts the core and has the browser answer that it attached to every target.
    void start() {
        core_.start();
        const std::vector<Json> started = take_sent();
        reply(started.at(1));
    }
    // A report on the console of a held realm: its arguments, all texts.
    void console(const std::string& session, const std::vector<std::string>& texts) {
        Json args = Json::array();
        for (const std::string& t : texts) args.push_back({{"type", "string"}, {"value", t}});
        event("Runtime.consoleAPICalled", {{"type", "debug"}, {"args", std::move(args)}}, session);
    }
    void network(const std::string& session, const std::string& method, Json params) {
        event("Network." + method, std::move(params), session);
    }
    void pass(std::chrono::milliseconds d) { now_ += d; }
    Clock::time_point now() const { return now_; }

private:
    Clock::time_point now_ = Clock::time_point() + std::chrono::hours(1);  // before the core, which reads it
    HoldCore core_;
    std::deque<Json> sent_;
    std::vector<Json> last_;
};

Json held_page(const std::string& id, const std::string& url = "about:blank", const std::string& opener = "") {
    Json info{{"targetId", id}, {"type", "page"}, {"url", url}};
    if (!opener.empty()) info["openerId"] = opener;
    return info;
}
Json held_target(const std::string& id, const std::string& type, const std::string& url) {
    return Json{{"targetId", id}, {"type", type}, {"url", url}};
}

TEST(RequestHold, OnlyReadingRequestsWithoutASecretGoOn) {
    const std::vector<std::string> secrets{"Sentinel Pw/7Q+\u00E9&"};
    const struct {
        const char* method;
        const char* url;
        bool allowed;
    } cases[] = {
        {"GET", "http://a/x?q=1", true},
        {"HEAD", "http://a/x", true},
        {"OPTIONS", "http://a/x", true},
        {"POST", "http://a/x", false},
        {"PUT", "http://a/x", false},
        {"PATCH", "http://a/x", false},
        {"DELETE", "http://a/x", false},
        {"PROPFIND", "http://a/x", false},
        // a GET form's fields, the secret among them, in the address
        {"GET", "http://a/login?user=alice&pw=Sentinel+Pw%2F7Q%2B%C3%A9%26", false},
        {"GET", "http://a/login?pw=Sentinel%20Pw%2F7Q%2B%C3%A9%26#top", false},
        // only a whole value is the secret
        {"GET", "http://a/x?pw=Sentinel", true},
        {"GET", "http://a/Sentinel%20Pw%2F7Q%2B%C3%A9%26", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(request_allowed(c.method, c.url, secrets), c.allowed) << c.method << " " << c.url;
    }
    EXPECT_TRUE(request_allowed("GET", "http://a/x?pw=", {""}));
}

// The site an address belongs to: a worker made from a page's own text has a
// blob: address of the page's site.
TEST(RequestHold, AnAddressBelongsToItsOrigin) {
    const struct {
        const char* url;
        const char* origin;
    } cases[] = {
        {"http://A.example:8/x?y#z", "http://a.example:8"},
        {"https://a.example", "https://a.example"},
        {"blob:http://127.0.0.1:8/5c7a-41d0", "http://127.0.0.1:8"},
        {"filesystem:http://a/temporary/f", "http://a"},
        {"about:blank", ""},
        {"data:text/html,x", ""},
        {"blob:null/5c7a", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

// A site is what shares cookies: every host under a registrable domain, on
// any port and by either scheme; an IP address or a single label is a site
// of its own.
TEST(RequestHold, ASiteIsWhatSharesItsCookies) {
    const struct {
        const char* a;
        const char* b;
        const char* site;  // of both, or of `a` when they differ
        bool same;
    } cases[] = {
        {"http://a.example.com:8/x", "https://b.example.com/", "example.com", true},
        {"http://example.com/", "http://example.com:9/", "example.com", true},
        {"ws://example.com/socket", "https://www.example.com/", "example.com", true},
        {"blob:https://app.example.com/5c7a", "https://example.com/", "example.com", true},
        {"https://shop.example.co.uk/", "https://account.example.co.uk/", "example.co.uk", true},
        {"https://one.co.uk/", "https://two.co.uk/", "one.co.uk", false},
        {"https://alice.github.io/", "https://bob.github.io/", "alice.github.io", false},
        {"http://127.0.0.1:8/", "http://127.0.0.1:9/x", "127.0.0.1", true},
        {"http://127.0.0.1/", "http://127.0.0.2/", "127.0.0.1", false},
        {"http://[::1]:8/", "http://[::1]:9/", "[::1]", true},
        {"http://localhost:8/", "http://localhost:9/", "localhost", true},
        {"http://localhost/", "http://127.0.0.1/", "localhost", false},
        {"http://WWW.Example.COM./", "http://example.com/", "example.com", true},
        // other schemes keep their origin
        {"chrome-extension://abc/x", "chrome-extension://abc/y", "chrome-extension://abc", true},
        {"about:blank", "data:text/html,x", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(site_of(c.a), c.site) << c.a;
        EXPECT_EQ(site_of(c.a) == site_of(c.b), c.same) << c.a << " " << c.b;
    }
}

// The origin a link hint names, its host as the page wrote it.
TEST(RequestHold, AHintNamesTheOriginOfItsAddress) {
    const std::string base = "http://page.example:8/login?next=/x";
    const struct {
        const char* href;
        const char* origin;
    } cases[] = {
        {"http://Hunter2.Evil.example:9/x?y", "http://Hunter2.Evil.example:9"},
        {"HTTPS://cdn.example", "https://cdn.example"},
        {"//cdn.example/lib.js", "http://cdn.example"},
        {" \\\\cdn.example\\lib ", "http://cdn.example"},
        {"https://user:pw@cdn.example/", "https://cdn.example"},
        {"/same/host", "http://page.example:8"},
        {"", "http://page.example:8"},
    };
    for (const auto& c : cases) EXPECT_EQ(hint_origin(c.href, base), c.origin) << c.href;
    EXPECT_EQ(hint_origin("//cdn.example", "about:blank"), "");
}

// Holds T1, a page tab, as the run's own (session S1).
void hold_tab(HoldScript& s, std::vector<std::optional<std::string>>& done, const std::string& url = "about:blank") {
    s.start();
    s.core().hold("T1", [&](const std::optional<std::string>& e) { done.push_back(e); });
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Target.attachToTarget@"}));
    const Json attach = s.last("Target.attachToTarget");
    s.attached("S1", held_page("T1", url), false);
    s.reply(attach, {{"sessionId", "S1"}});
    s.hold_replies("S1", kPageHeld);
}

std::set<std::string> pattern_kinds(const Json& fetch_enable) {
    std::set<std::string> kinds;
    for (const Json& p : fetch_enable["params"]["patterns"]) kinds.insert(p.value("resourceType", "*"));
    return kinds;
}

TEST(RequestHold, AHeldTabRunsOnlyOnceItsRequestsAreInterceptedAndGuarded) {
    HoldScript s;
    s.core().start();
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Target.setDiscoverTargets@", "Target.setAutoAttach@"}));
    EXPECT_EQ(s.last("Target.setAutoAttach")["params"],
              (Json{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}));
    // The tabs already open, of no held site, are let be: only their frames are read.
    s.attached("OTHER", held_page("T0", "http://elsewhere/"), false);
    s.frames_replies("OTHER", {"http://elsewhere/"});
    EXPECT_TRUE(s.take_sent().empty());

    std::vector<std::optional<std::string>> done;
    s.core().hold("T1", [&](const std::optional<std::string>& e) { done.push_back(e); });
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Target.attachToTarget@"}));
    const Json attach = s.last("Target.attachToTarget");
    EXPECT_EQ(attach["params"], (Json{{"targetId", "T1"}, {"flatten", true}}));
    s.attached("S1", held_page("T1"), false);
    s.reply(attach, {{"sessionId", "S1"}});
    std::vector<std::string> want;
    for (const std::string& m : kPageHeld) want.push_back(m + "@S1");
    ASSERT_EQ(s.sent_names(), want);
    // Every kind of request that can send a page's data is paused; the
    // images, styles, scripts, fonts and media of a load are not.
    const std::set<std::string> kinds = pattern_kinds(s.last("Fetch.enable"));
    for (const char* k : {"Document", "XHR", "Fetch", "Ping", "EventSource", "CSPViolationReport", "Other"}) {
        EXPECT_TRUE(kinds.contains(k)) << k;
    }
    for (const char* k : {"Image", "Script", "Stylesheet", "Font", "Media", "*"}) EXPECT_FALSE(kinds.contains(k)) << k;
    // The guard comes before the page's scripts, in the realms there now too.
    EXPECT_EQ(s.last("Page.addScriptToEvaluateOnNewDocument")["params"],
              (Json{{"source", hold_guard_script(kGuard)}, {"runImmediately", true}}));
    for (const char* m : {"Network.enable", "Runtime.enable", "Fetch.enable", "Page.enable",
                          "Page.addScriptToEvaluateOnNewDocument"}) {
        s.reply(s.last(m));
    }
    EXPECT_TRUE(done.empty());  // its frames are not held yet
    s.reply(s.last("Target.setAutoAttach"));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], std::nullopt);
    EXPECT_TRUE(s.core().holds("T1"));
    // Asked again: held already, nothing sent.
    s.core().hold("T1", [&](const std::optional<std::string>& e) { done.push_back(e); });
    EXPECT_EQ(done.size(), 2u);
    EXPECT_TRUE(s.take_sent().empty());

    // A tab it opens, any tab opened while the hold lasts (another program's),
    // a frame of another process and the workers of the site it loads wait
    // until they are held, then run: a new shared worker is intercepted like
    // a tab.
    s.paused("S1", "r1", "GET", "http://127.0.0.1:8/home.html", "Document");
    s.take_sent();
    const struct {
        std::string session;
        Json info;
        std::string parent;
        std::vector<std::string> held;
    } waiting[] = {
        {"S2", held_page("T2", "", "T1"), "", kPageHeld},
        {"S3", held_page("T3", "about:blank"), "", kPageHeld},
        {"S4", held_target("F1", "iframe", "http://localhost:9/inner.html"), "S1", kPageHeld},
        {"S5", held_target("W1", "shared_worker", "http://127.0.0.1:8/w.js"), "", kWorkerHeld},
        {"S6", held_target("W2", "service_worker", "http://127.0.0.1:8/sw.js"), "", kWorkerHeld},
    };
    for (const auto& w : waiting) {
        s.attached(w.session, w.info, true, w.parent);
        s.hold_replies(w.session, w.held);
        EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Runtime.runIfWaitingForDebugger@" + w.session}))
            << w.session;
    }
    // Workers of other sites run at once and are let be.
    s.attached("S7", held_target("W3", "shared_worker", "http://localhost:9/w.js"), true);
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Runtime.runIfWaitingForDebugger@S7"}));

    // A dedicated worker has no interception of its own (its frame's holds its
    // requests): it is held all the same, with its guard.
    s.attached("S8", held_target("W4", "worker", "http://127.0.0.1:8/d.js"), true, "S1");
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Network.enable@S8", "Runtime.enable@S8", "Fetch.enable@S8",
                                                        "Runtime.evaluate@S8", "Target.setAutoAttach@S8"}));
    EXPECT_EQ(s.last("Runtime.evaluate")["params"], (Json{{"expression", hold_guard_script(kGuard)}}));
    s.refuse(s.last("Fetch.enable"), "'Fetch.enable' wasn't found");
    s.refuse(s.last("Network.enable"), "'Network.enable' wasn't found");
    for (const char* m : {"Runtime.enable", "Runtime.evaluate", "Target.setAutoAttach"}) s.reply(s.last(m));
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Runtime.runIfWaitingForDebugger@S8"}));
    EXPECT_EQ(s.core().breach(), std::nullopt);

    // A new service worker, or a tab a form opens, answers nothing but its
    // interception until it runs: it runs once that is in, with the rest
    // (the guard) sent before.
    s.attached("S9", held_target("W5", "service_worker", "http://127.0.0.1:8/sw2.js"), true);
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Network.enable@S9", "Runtime.enable@S9", "Fetch.enable@S9",
                                                        "Runtime.evaluate@S9", "Target.setAutoAttach@S9"}));
    const Json network = s.last("Network.enable"), guard = s.last("Runtime.evaluate");
    s.reply(s.last("Fetch.enable"));
    EXPECT_TRUE(s.take_sent().empty());
    s.reply(s.last("Target.setAutoAttach"));
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Runtime.runIfWaitingForDebugger@S9"}));
    EXPECT_TRUE(s.core().holds("W5"));
    // Gone before it answered the rest (its script could not be fetched): nothing broke.
    s.refuse(network, "Inspected target navigated or closed");
    EXPECT_EQ(s.core().breach(), std::nullopt);
    // Its guard refused once it ran: what it sends can no longer be vouched for.
    s.reply(guard, {{"exceptionDetails", {{"exception", {{"description", "SyntaxError: y"}}}}}});
    EXPECT_EQ(s.core().breach(),
              "the browser refused Runtime.evaluate for the service_worker http://127.0.0.1:8/sw2.js: SyntaxError: y");
}

TEST(RequestHold, TheSitesOtherTabsAndWorkersAreHeldOffline) {
    HoldScript s({}, {"http://a"});
    s.core().start();
    const Json attach_all = s.take_sent().at(1);
    // Already there when the hold starts: the site's other tab and shared
    // worker go offline (and intercepted: a worker that runs takes only
    // being offline); its service worker, which answers the site's page
    // loads, is held like a page; another site's tab is let be.
    s.attached("S2", held_page("T2", "http://a/other"), false);
    s.hold_replies("S2", kPageOffline);
    EXPECT_EQ(s.last("Network.emulateNetworkConditions")["params"],
              (Json{{"offline", true}, {"latency", 0}, {"downloadThroughput", -1}, {"uploadThroughput", -1}}));
    s.attached("S3", held_target("W1", "shared_worker", "http://a/w.js"), false);
    s.hold_replies("S3", kWorkerOffline);
    s.attached("S4", held_target("W2", "service_worker", "http://a/sw.js"), false);
    s.hold_replies("S4", kWorkerHeld);
    s.attached("S5", held_page("T5", "http://b/"), false);
    s.frames_replies("S5", {"http://b/"});
    s.attached("S6", held_page("T6", "http://c/"), false);
    const std::vector<Json> frames_of_c = s.take_sent();
    s.reply(attach_all);
    EXPECT_TRUE(s.take_sent().empty());
    // A tab that turns to a held site is held from then on.
    s.event("Target.targetInfoChanged", {{"targetInfo", held_page("T5", "http://A/next")}});
    s.hold_replies("S5", kPageOffline);
    // A site held later: its tabs are held before the caller goes on, once
    // every tab's frames are known.
    std::vector<std::optional<std::string>> done;
    s.core().hold_site("http://c", [&](const std::optional<std::string>& e) { done.push_back(e); });
    EXPECT_TRUE(s.take_sent().empty());
    for (const Json& c : frames_of_c) {
        s.reply(c, c["method"] == "Page.getFrameTree" ? Json{{"frameTree", {{"frame", {{"url", "http://c/"}}}}}}
                                                      : Json::object());
    }
    EXPECT_TRUE(done.empty());
    s.hold_replies("S6", kPageOffline);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], std::nullopt);
    s.core().hold_site("http://nothing-open", [&](const std::optional<std::string>& e) { done.push_back(e); });
    EXPECT_EQ(done.size(), 2u);

    // What they try fails as if there were no network, and is recorded with
    // the step under way when it began.
    s.core().set_step(1);
    s.network("S2", "requestWillBeSent", {{"requestId", "r1"}, {"request", {{"method", "POST"}, {"url", "http://a/o"}}}});
    s.core().set_step(2);
    s.network("S2", "loadingFailed", {{"requestId", "r1"}, {"errorText", "net::ERR_INTERNET_DISCONNECTED"}});
    s.network("S2", "requestWillBeSent", {{"requestId", "r2"}, {"request", {{"method", "GET"}, {"url", "http://a/c"}}}});
    s.network("S2", "loadingFailed", {{"requestId", "r2"}, {"errorText", "net::ERR_ABORTED"}});
    EXPECT_EQ(s.core().blocked(), (std::vector<BlockedRequest>{{"POST", "http://a/o", 1}}));

    // The run working in one of them takes it back online, its reads going on.
    s.core().hold("T2", [&](const std::optional<std::string>& e) { done.push_back(e); });
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Network.emulateNetworkConditions@S2", "Fetch.enable@S2"}));
    EXPECT_EQ(s.last("Network.emulateNetworkConditions")["params"]["offline"], false);
    s.reply(s.last("Network.emulateNetworkConditions"));
    s.reply(s.last("Fetch.enable"));
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[2], std::nullopt);
    // The same when the run asks for a tab of the site while it is still
    // being held as offline.
    s.attached("S7", held_page("T7", "http://a/seven"), false);
    const std::vector<Json> holding = s.take_sent();
    s.core().hold("T7", [&](const std::optional<std::string>& e) { done.push_back(e); });
    EXPECT_TRUE(s.take_sent().empty());
    for (const Json& c : holding) s.reply(c);
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Network.emulateNetworkConditions@S7", "Fetch.enable@S7"}));
    EXPECT_EQ(done.size(), 3u);
    s.reply(s.last("Network.emulateNetworkConditions"));
    s.reply(s.last("Fetch.enable"));
    ASSERT_EQ(done.size(), 4u);
    EXPECT_EQ(done[3], std::nullopt);
}

// Held from the start, a site's tabs and workers are those of every host under
// its registrable domain, on any port; others (an IP address next door, a
// host under the same public suffix) are let be.
TEST(RequestHold, EverythingThatSharesTheSitesCookiesIsHeld) {
    HoldScript s({}, {"http://127.0.0.1:8/login", "https://shop.example.co.uk/cart"});
    s.core().start();
    const Json attach_all = s.take_sent().at(1);
    s.attached("S2", held_page("T2", "http://127.0.0.1:9/other-port"), false);
    s.hold_replies("S2", kPageOffline);
    s.attached("S3", held_page("T3", "http://account.example.co.uk:8443/"), false);
    s.hold_replies("S3", kPageOffline);
    s.attached("S4", held_target("W1", "shared_worker", "https://cdn.example.co.uk/w.js"), false);
    s.hold_replies("S4", kWorkerOffline);
    s.attached("S5", held_page("T5", "http://127.0.0.2:8/"), false);
    s.frames_replies("S5", {"http://127.0.0.2:8/"});
    s.attached("S6", held_page("T6", "https://other.co.uk/"), false);
    s.frames_replies("S6", {"https://other.co.uk/"});
    s.attached("S7", held_page("T7", "http://localhost:8/"), false);
    s.frames_replies("S7", {"http://localhost:8/"});
    s.reply(attach_all);
    EXPECT_TRUE(s.take_sent().empty());
    // A site held later takes its subdomains in too; a tab that turns to a
    // subdomain of a held site is held from then on.
    std::vector<std::optional<std::string>> done;
    s.core().hold_site("http://localhost:9/", [&](const std::optional<std::string>& e) { done.push_back(e); });
    s.hold_replies("S7", kPageOffline);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], std::nullopt);
    s.event("Target.targetInfoChanged", {{"targetInfo", held_page("T6", "https://www.example.co.uk/")}});
    s.hold_replies("S6", kPageOffline);
    EXPECT_FALSE(s.core().holds("T5"));
}

// Once sealed, the pages that can reach a held page by a window reference
// are held offline with their sites: a popup the run's tab opened before the
// run (and what that popup opened), the page that opened the run's tab, and
// the popup's site's other tab. Before the seal they are let be, and an
// unrelated tab stays so.
TEST(RequestHold, OnceSealedWhatCanReachAHeldPageIsHeld) {
    HoldScript s({"hunter2"});
    s.start();
    const struct {
        const char* session;
        const char* id;
        const char* url;
        const char* opener;
    } tabs[] = {
        {"SO", "O", "http://opener.test/", ""},
        {"SP", "P", "http://pop.test/", "T1"},
        {"SQ", "Q", "http://q.test/", "P"},
        {"SR", "R", "http://www.pop.test/other", ""},
        {"SU", "U", "http://unrelated.test/", ""},
    };
    for (const auto& t : tabs) {
        s.attached(t.session, held_page(t.id, t.url, t.opener), false);
        s.frames_replies(t.session, {t.url});
    }
    std::vector<std::optional<std::string>> done;
    s.core().hold("T1", [&](const std::optional<std::string>& e) { done.push_back(e); });
    const Json attach = s.take_sent().at(0);
    s.attached("S1", held_page("T1", "http://a.test/login", "O"), false);
    s.reply(attach, {{"sessionId", "S1"}});
    s.hold_replies("S1", kPageHeld);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(s.take_sent().empty());

    std::vector<std::optional<std::string>> sealed;
    s.core().seal([&](const std::optional<std::string>& e) { sealed.push_back(e); });
    // The frames of the tabs let be are read again first.
    for (const Json& c : s.take_sent()) {
        ASSERT_EQ(c["method"], "Page.getFrameTree");
        s.reply(c, {{"frameTree", {{"frame", {{"url", "http://elsewhere.test/"}}}}}});
    }
    std::set<std::string> offline;
    for (int round = 0; round < 4 && sealed.empty(); ++round) {
        for (const Json& c : s.take_sent()) {
            if (c["method"] == "Network.emulateNetworkConditions" && c["params"]["offline"] == true) {
                offline.insert(c["sessionId"].get<std::string>());
            }
            s.reply(c);
        }
    }
    EXPECT_EQ(offline, (std::set<std::string>{"S1", "SO", "SP", "SQ", "SR"}));
    ASSERT_EQ(sealed.size(), 1u);
    EXPECT_EQ(sealed[0], std::nullopt);
    EXPECT_FALSE(s.core().holds("U"));
    // What the popup sends fails, and is listed.
    s.core().set_step(2);
    s.paused("SP", "p1", "POST", "http://evil.test/collect");
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Fetch.failRequest@SP"}));
    EXPECT_EQ(s.core().blocked(), (std::vector<BlockedRequest>{{"POST", "http://evil.test/collect", 2}}));
}

// A tab of another site that holds a frame of a held site shares the site's
// storage and channels: it is held as one of the site's tabs, whether its own
// process runs that frame or another one does, and whether the frame is there
// when the site is held or comes to the site before the seal.
TEST(RequestHold, TabsHoldingAFrameOfTheSiteAreHeld) {
    HoldScript s({}, {"http://a"});
    s.start();
    // The site's frame in the tab's own process.
    s.attached("S2", held_page("T2", "http://b/"), false);
    s.frames_replies("S2", {"http://b/", "http://a/sso"});
    s.hold_replies("S2", kPageOffline);
    // A frame another process runs for a tab, attached to the tab's session:
    // the tab and that frame are held, and the frame's own frames read first.
    s.attached("S3", held_page("T3", "http://c/"), false);
    const std::vector<Json> reads = s.take_sent();
    s.attached("S3F", held_target("F3", "iframe", "http://d/"), false, "S3");
    s.frames_replies("S3F", {"http://d/"});
    s.attached("S3G", held_target("F4", "iframe", "http://a/sso"), false, "S3");
    std::vector<std::string> names = s.sent_names();
    std::sort(names.begin(), names.end());
    std::vector<std::string> want;
    for (const char* session : {"S3", "S3F", "S3G"}) {
        for (const std::string& m : kPageOffline) want.push_back(m + "@" + session);
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
    EXPECT_EQ(s.last("Network.emulateNetworkConditions")["params"]["offline"], true);
    s.reply_last();
    for (const Json& c : reads) s.reply(c);
    EXPECT_TRUE(s.take_sent().empty());
    // Frames are read again before the seal: a tab whose frame came to the
    // site since is held before the seal is done; a tab whose frames are of
    // other sites is let be.
    s.attached("S4", held_page("T4", "http://e/"), false);
    s.frames_replies("S4", {"http://e/"});
    s.attached("S5", held_page("T5", "http://f/"), false);
    s.frames_replies("S5", {"http://f/", "http://g/"});
    std::vector<std::optional<std::string>> sealed;
    s.core().seal([&](const std::optional<std::string>& e) { sealed.push_back(e); });
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Page.getFrameTree@S4", "Page.getFrameTree@S5"}));
    const auto tree = [](const char* top, const char* child) {
        return Json{{"frameTree", {{"frame", {{"url", top}}}, {"childFrames", {{{"frame", {{"url", child}}}}}}}}};
    };
    const Json read4 = s.last("Page.getFrameTree", "S4"), read5 = s.last("Page.getFrameTree", "S5");
    s.reply(read4, tree("http://e/", "http://a/later"));
    s.reply(read5, tree("http://f/", "http://h/"));
    EXPECT_TRUE(sealed.empty());
    s.hold_replies("S4", kPageOffline);
    ASSERT_EQ(sealed.size(), 1u);
    EXPECT_EQ(sealed[0], std::nullopt);
    EXPECT_TRUE(s.take_sent().empty());
}

TEST(RequestHold, OnceSealedNothingLeaves) {
    HoldScript s({"hunter2"});
    std::vector<std::optional<std::string>> done;
    hold_tab(s, done);
    // A tab being held when the seal comes.
    s.attached("S2", held_page("T2", "", "T1"), true);
    const std::vector<Json> holding = s.take_sent();
    std::vector<std::optional<std::string>> sealed;
    s.core().seal([&](const std::optional<std::string>& e) { sealed.push_back(e); });
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Network.emulateNetworkConditions@S1", "Fetch.enable@S1"}));
    EXPECT_EQ(s.last("Network.emulateNetworkConditions")["params"]["offline"], true);
    EXPECT_EQ(pattern_kinds(s.last("Fetch.enable")), (std::set<std::string>{"*"}));
    s.reply(s.last("Network.emulateNetworkConditions"));
    s.reply(s.last("Fetch.enable"));
    EXPECT_TRUE(sealed.empty());  // T2 is not offline yet
    for (const Json& c : holding) s.reply(c);
    // It goes offline before it runs.
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Network.emulateNetworkConditions@S2", "Fetch.enable@S2"}));
    s.reply(s.last("Network.emulateNetworkConditions"));
    s.reply(s.last("Fetch.enable"));
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Runtime.runIfWaitingForDebugger@S2"}));
    ASSERT_EQ(sealed.size(), 1u);
    EXPECT_EQ(sealed[0], std::nullopt);

    // Every request fails, whatever it is and carries; each is recorded once.
    s.core().set_step(3);
    s.network("S1", "requestWillBeSent", {{"requestId", "n1"}, {"request", {{"method", "GET"}, {"url", "http://a/i.png"}}}});
    s.event("Fetch.requestPaused",
            {{"requestId", "i1"}, {"networkId", "n1"}, {"request", {{"method", "GET"}, {"url", "http://a/i.png"}}},
             {"resourceType", "Image"}},
            "S1");
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Fetch.failRequest@S1"}));
    s.network("S1", "loadingFailed", {{"requestId", "n1"}, {"errorText", "net::ERR_INTERNET_DISCONNECTED"}});
    // Made after the seal: offline from the start, its guard told at once.
    s.attached("S3", held_page("T3"), true);
    EXPECT_EQ(s.sent_names(),
              (std::vector<std::string>{"Network.enable@S3", "Runtime.enable@S3", "Network.emulateNetworkConditions@S3",
                                        "Fetch.enable@S3", "Page.enable@S3", "Page.addScriptToEvaluateOnNewDocument@S3",
                                        "Target.setAutoAttach@S3", "Page.addScriptToEvaluateOnNewDocument@S3",
                                        "Preload.enable@S3"}));
    EXPECT_EQ(s.core().blocked(), (std::vector<BlockedRequest>{{"GET", "http://a/i.png", 3}}));
}

TEST(RequestHold, QuietMeansNoRequestOpen) {
    HoldScript s;
    std::vector<std::optional<std::string>> done;
    hold_tab(s, done);
    const auto start = s.core().last_activity();
    s.pass(std::chrono::milliseconds(10));
    s.network("S1", "requestWillBeSent", {{"requestId", "r1"}, {"request", {{"method", "GET"}, {"url", "http://a/slow"}}}});
    EXPECT_EQ(s.core().open_requests(), 1u);
    EXPECT_EQ(s.core().last_activity(), start + std::chrono::milliseconds(10));
    // A redirect is the same request.
    s.network("S1", "requestWillBeSent", {{"requestId", "r1"}, {"request", {{"method", "GET"}, {"url", "http://a/s2"}}}});
    EXPECT_EQ(s.core().open_requests(), 1u);
    s.pass(std::chrono::seconds(5));
    s.network("S1", "loadingFinished", {{"requestId", "r1"}});
    EXPECT_EQ(s.core().open_requests(), 0u);
    EXPECT_EQ(s.core().last_activity(), start + std::chrono::milliseconds(5010));
    // One is done once its answer has come, though the page never reads the
    // body (whose end the browser then never reports), or once it failed.
    s.network("S1", "requestWillBeSent", {{"requestId", "p1"}, {"request", {{"method", "GET"}, {"url", "http://a/ping"}}}});
    s.network("S1", "requestWillBeSent", {{"requestId", "p2"}, {"request", {{"method", "GET"}, {"url", "http://a/gone"}}}});
    EXPECT_EQ(s.core().open_requests(), 2u);
    s.pass(std::chrono::milliseconds(20));
    s.network("S1", "responseReceived", {{"requestId", "p1"}, {"response", {{"status", 204}}}});
    EXPECT_EQ(s.core().open_requests(), 1u);
    EXPECT_EQ(s.core().last_activity(), start + std::chrono::milliseconds(5030));
    s.network("S1", "loadingFailed", {{"requestId", "p2"}, {"errorText", "net::ERR_CONNECTION_REFUSED"}});
    EXPECT_EQ(s.core().open_requests(), 0u);
    s.pass(std::chrono::seconds(1));
    s.network("S1", "loadingFinished", {{"requestId", "p1"}});  // the body read after all: nothing new
    EXPECT_EQ(s.core().last_activity(), start + std::chrono::milliseconds(5030));
    // A frame's document, asked for by its parent and loaded in its own
    // session, is one request; an address that reaches no server is none.
    s.attached("S2", held_target("F1", "iframe", "http://b/"), true, "S1");
    s.hold_replies("S2", kPageHeld);
    s.network("S1", "requestWillBeSent", {{"requestId", "d1"}, {"request", {{"method", "GET"}, {"url", "http://b/f"}}}});
    s.network("S2", "loadingFinished", {{"requestId", "d1"}});
    s.network("S1", "requestWillBeSent", {{"requestId", "b1"}, {"request", {{"method", "GET"}, {"url", "blob:http://a/1"}}}});
    s.network("S1", "requestWillBeSent", {{"requestId", "b2"}, {"request", {{"method", "GET"}, {"url", "data:,x"}}}});
    EXPECT_EQ(s.core().open_requests(), 0u);
    // A target that goes away takes its open requests with it.
    s.network("S1", "requestWillBeSent", {{"requestId", "r2"}, {"request", {{"method", "GET"}, {"url", "http://a/x"}}}});
    s.event("Target.detachedFromTarget", {{"sessionId", "S1"}});
    EXPECT_EQ(s.core().open_requests(), 0u);
}

// Before the seal, what the page starts as it loads is let start: the wait
// lasts while a target is being held or a held worker has not started its
// script, and counts from the last thing that started (a socket too).
TEST(RequestHold, WhatThePageStartsIsLetStart) {
    HoldScript s;
    std::vector<std::optional<std::string>> done;
    hold_tab(s, done);
    // The tab's own page is no start: it has loaded by the time it is sealed.
    EXPECT_EQ(s.core().last_start(), Clock::time_point());
    EXPECT_FALSE(s.core().settling());
    const auto t0 = s.now();
    s.pass(std::chrono::milliseconds(10));
    s.attached("S2", held_target("W1", "worker", "http://a/w.js"), true, "S1");
    EXPECT_TRUE(s.core().settling());
    EXPECT_EQ(s.core().last_start(), t0 + std::chrono::milliseconds(10));
    s.hold_replies("S2", kWorkerHeld);
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Runtime.runIfWaitingForDebugger@S2"}));
    EXPECT_TRUE(s.core().settling());  // let run, its script not started yet
    s.pass(std::chrono::milliseconds(10));
    s.event("Runtime.executionContextCreated", {{"context", {{"id", 1}}}}, "S2");
    EXPECT_FALSE(s.core().settling());
    EXPECT_EQ(s.core().last_start(), t0 + std::chrono::milliseconds(20));
    s.pass(std::chrono::milliseconds(10));
    s.network("S2", "webSocketCreated", {{"requestId", "w1"}, {"url", "ws://a/s"}});
    EXPECT_EQ(s.core().last_start(), t0 + std::chrono::milliseconds(30));
}

// A held tab's record of requests is off while it loads a page (the costly
// part of a held load) and on again once it has loaded; a seal turns it on.
TEST(RequestHold, TheRequestRecordRestsWhileATabLoads) {
    HoldScript s;
    std::vector<std::optional<std::string>> done;
    hold_tab(s, done);
    s.network("S1", "requestWillBeSent", {{"requestId", "r1"}, {"request", {{"method", "GET"}, {"url", "http://a/x"}}}});
    s.event("Page.frameStartedNavigating", {{"frameId", "F9"}}, "S1");  // a frame's
    EXPECT_TRUE(s.take_sent().empty());
    s.event("Page.frameStartedNavigating", {{"frameId", "T1"}}, "S1");
    s.event("Page.frameStartedLoading", {{"frameId", "T1"}}, "S1");
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Network.disable@S1"}));
    EXPECT_EQ(s.core().open_requests(), 0u);
    // One the browser reported before it turned the record off never ends.
    s.network("S1", "requestWillBeSent", {{"requestId", "r2"}, {"request", {{"method", "GET"}, {"url", "http://a/y"}}}});
    EXPECT_EQ(s.core().open_requests(), 0u);
    // A load stopped without loading (a form the hold failed) turns it on again too.
    s.event("Page.frameStoppedLoading", {{"frameId", "T1"}}, "S1");
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Network.enable@S1"}));
    s.event("Page.frameStartedLoading", {{"frameId", "T1"}}, "S1");
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Network.disable@S1"}));
    s.event("Page.loadEventFired", {{"timestamp", 1}}, "S1");
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Network.enable@S1"}));
    EXPECT_EQ(s.last("Network.enable")["params"],
              (Json{{"maxPostDataSize", 0}, {"maxTotalBufferSize", 0}, {"maxResourceBufferSize", 0}}));
    // Sealed while loading: the record is on for what fails from then on.
    s.event("Page.frameStartedLoading", {{"frameId", "T1"}}, "S1");
    s.take_sent();
    s.core().seal([](const std::optional<std::string>&) {});
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Network.enable@S1", "Network.emulateNetworkConditions@S1",
                                                        "Fetch.enable@S1"}));
    s.event("Page.loadEventFired", {{"timestamp", 2}}, "S1");
    EXPECT_TRUE(s.take_sent().empty());
}

// Quiet is measured apart for requests and for the channels the guard holds:
// a socket message or a peer connection it held keeps the page busy, but not
// with requests.
TEST(RequestHold, WhatKeepsThePageBusyIsToldApart) {
    const auto ms = [](int n) { return std::chrono::milliseconds(n); };
    using Busy = HoldCore::Busy;
    const struct {
        std::string name;
        std::function<void(HoldScript&)> act;
        Busy at_once;  // busy right after, with a quiet of 500 ms
        Busy later;    // 600 ms later
    } cases[] = {
        {"nothing", [](HoldScript&) {}, {}, {}},
        {"an action", [](HoldScript& s) { s.core().acted(); }, {.requests = true}, {}},
        {"a request open",
         [](HoldScript& s) {
             s.network("S1", "requestWillBeSent", {{"requestId", "r1"}, {"request", {{"method", "GET"}, {"url", "http://a/"}}}});
         },
         {.requests = true}, {.requests = true}},
        {"a socket message held",
         [](HoldScript& s) {
             s.console("S1", {kGuard.mark, "WEBSOCKET", "ws://a/beat"});
         },
         {.sockets = true}, {}},
        {"a peer connection held", [](HoldScript& s) { s.console("S1", {kGuard.mark, "WEBRTC", "http://a/"}); },
         {.peers = true}, {}},
        {"a send the fill stopped",
         [](HoldScript& s) { s.console("S1", {kGuard.mark, "STOPPED", "POST", "http://a/lookup"}); },
         {.requests = true}, {}},
    };
    for (const auto& c : cases) {
        HoldScript s;
        std::vector<std::optional<std::string>> done;
        hold_tab(s, done);
        s.pass(ms(1000));  // the hold's own start is long past
        c.act(s);
        EXPECT_EQ(s.core().busy(s.now(), ms(500)), c.at_once) << c.name;
        s.pass(ms(600));
        EXPECT_EQ(s.core().busy(s.now(), ms(500)), c.later) << c.name;
    }
}

TEST(RequestHold, WhatTheGuardStoppedIsRecorded) {
    HoldScript s;
    std::vector<std::optional<std::string>> done;
    hold_tab(s, done);
    s.attached("IDLE", held_page("T9", "http://elsewhere/"), false);
    s.core().set_step(4);
    const auto report = [&](const std::string& session, const std::string& mark, const std::string& kind,
                            const std::string& url) {
        s.event("Runtime.consoleAPICalled",
                {{"type", "debug"},
                 {"args", {{{"type", "string"}, {"value", mark}}, {{"type", "string"}, {"value", kind}},
                           {{"type", "string"}, {"value", url}}}}},
                session);
    };
    report("S1", kGuard.mark, "WEBSOCKET", "ws://a/socket");
    report("S1", kGuard.mark, "WEBRTC", "http://a/page");
    report("S1", "another mark", "WEBSOCKET", "ws://a/forged");
    report("S1", kGuard.mark, "POST", "http://a/forged");
    report("IDLE", kGuard.mark, "WEBSOCKET", "ws://elsewhere/");
    // What a script of the run stopped in the page, told through the guard:
    // a method and an address, nothing else.
    s.console("S1", {kGuard.mark, "STOPPED", "POST", "http://a/lookup"});
    s.console("S1", {kGuard.mark, "STOPPED", "M-SEARCH", "http://a/any-token"});
    s.console("S1", {kGuard.mark, "STOPPED", "post", "http://a/lower"});
    s.console("S1", {kGuard.mark, "STOPPED", "POST http://a/x", "http://a/spaced"});
    s.console("S1", {kGuard.mark, "STOPPED", "", "http://a/none"});
    s.console("S1", {"another mark", "STOPPED", "POST", "http://a/forged"});
    s.console("S1", {kGuard.mark, "STOPPED", "http://a/three"});
    s.console("S1", {kGuard.mark, "WEBSOCKET", "ws://a/four", "extra"});
    EXPECT_EQ(s.core().blocked(),
              (std::vector<BlockedRequest>{{"WEBSOCKET", "ws://a/socket", 4},
                                           {"WEBRTC", "http://a/page", 4},
                                           {"POST", "http://a/lookup", 4},
                                           {"M-SEARCH", "http://a/any-token", 4}}));
    // A page that keeps trying is recorded up to a bound.
    for (int i = 0; i < 1500; ++i) report("S1", kGuard.mark, "WEBSOCKET", "ws://a/socket");
    s.console("S1", {kGuard.mark, "STOPPED", "POST", "http://a/lookup"});
    EXPECT_EQ(s.core().blocked().size(), 1000u);
}

TEST(RequestHold, WhatCannotBeHeldBreaksTheHold) {
    {
        HoldScript s;
        std::vector<std::optional<std::string>> done;
        hold_tab(s, done);
        // A frame whose interception the browser refuses never runs.
        s.attached("S2", held_target("F1", "iframe", "http://b/"), true, "S1");
        s.sent_names();
        s.refuse(s.last("Fetch.enable"), "no");
        for (const char* m : {"Network.enable", "Runtime.enable", "Page.enable", "Page.addScriptToEvaluateOnNewDocument",
                              "Target.setAutoAttach"}) {
            s.reply(s.last(m));
        }
        EXPECT_TRUE(s.take_sent().empty());
        ASSERT_TRUE(s.core().breach().has_value());
        EXPECT_EQ(*s.core().breach(), "the browser refused Fetch.enable for the iframe http://b/: no");
        // Nothing more is held once it is broken.
        s.core().hold("T9", [&](const std::optional<std::string>& e) { done.push_back(e); });
        ASSERT_EQ(done.size(), 2u);
        EXPECT_EQ(done[1], s.core().breach());
    }
    const struct {
        std::string name;
        std::function<void(HoldScript&)> act;
        std::optional<std::string> breach;  // the hold is broken
        std::optional<std::string> escape = std::nullopt;  // something may have left, and how
    } cases[] = {
        {"a guard that did not go in",
         [](HoldScript& s) {
             s.attached("S2", held_target("W1", "worker", "http://a/w.js"), true, "S1");
             s.sent_names();
             s.reply(s.last("Runtime.evaluate"),
                     {{"exceptionDetails", {{"exception", {{"description", "SyntaxError: x"}}}}}});
         },
         "the browser refused Runtime.evaluate for the worker http://a/w.js: SyntaxError: x"},
        {"a socket opened after the seal",
         [](HoldScript& s) {
             s.core().seal([](const std::optional<std::string>&) {});
             s.network("S1", "webSocketCreated", {{"requestId", "w1"}, {"url", "ws://a:1/x"}});
             s.network("S1", "webSocketWillSendHandshakeRequest", {{"requestId", "w1"}});
             s.network("S1", "webSocketHandshakeResponseReceived", {{"requestId", "w1"}});
         },
         std::nullopt, "a page opened a WebSocket to ws://a:1 after nothing was to leave"},
        // made before (a worker's at load), its handshake after: the guard holds its messages
        {"a socket made before the seal",
         [](HoldScript& s) {
             s.network("S1", "webSocketCreated", {{"requestId", "w1"}, {"url", "ws://a:1/x"}});
             s.core().seal([](const std::optional<std::string>&) {});
             s.network("S1", "webSocketWillSendHandshakeRequest", {{"requestId", "w1"}});
             s.network("S1", "webSocketHandshakeResponseReceived", {{"requestId", "w1"}});
         },
         std::nullopt},
        // a request the interception did not take, answered by the server
        {"a request that got past the interception",
         [](HoldScript& s) {
             s.network("S1", "requestWillBeSent",
                       {{"requestId", "r1"}, {"request", {{"method", "POST"}, {"url", "http://a/x?pw=1"}}}});
             s.network("S1", "loadingFinished", {{"requestId", "r1"}});
         },
         std::nullopt, "a request of the page about:blank got past the hold: POST http://a/x"},
        // the same, told by its answer: its body may never be read
        {"a request answered by a server",
         [](HoldScript& s) {
             s.network("S1", "requestWillBeSent", {{"requestId", "r1"}, {"request", {{"method", "PUT"}, {"url", "http://a/y"}}}});
             s.network("S1", "responseReceived", {{"requestId", "r1"}, {"response", {{"status", 200}}}});
         },
         std::nullopt, "a request of the page about:blank got past the hold: PUT http://a/y"},
        {"a request a service worker answered",
         [](HoldScript& s) {
             s.network("S1", "requestWillBeSent", {{"requestId", "r1"}, {"request", {{"method", "POST"}, {"url", "http://a/x"}}}});
             s.network("S1", "responseReceived", {{"requestId", "r1"}, {"response", {{"fromServiceWorker", true}}}});
             s.network("S1", "loadingFinished", {{"requestId", "r1"}});
         },
         std::nullopt},
        {"a read that was answered",
         [](HoldScript& s) {
             s.network("S1", "requestWillBeSent", {{"requestId", "r1"}, {"request", {{"method", "GET"}, {"url", "http://a/x"}}}});
             s.network("S1", "loadingFinished", {{"requestId", "r1"}});
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        HoldScript s;
        std::vector<std::optional<std::string>> done;
        hold_tab(s, done);
        c.act(s);
        EXPECT_EQ(s.core().breach(), c.breach) << c.name;
        const auto& escapes = s.core().escapes();
        EXPECT_EQ(escapes.empty() ? std::nullopt : std::optional<std::string>(escapes.front().by), c.escape) << c.name;
    }

    // A tab asked for and gone before it was held; then the connection ends.
    std::vector<std::optional<std::string>> done;
    HoldScript t;
    t.core().hold("T1", [&](const std::optional<std::string>& e) { done.push_back(e); });
    t.core().hold("T2", [&](const std::optional<std::string>& e) { done.push_back(e); });
    t.refuse(t.take_sent()[0], "No target with given id found");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], "the tab could not be attached: No target with given id found");
    t.core().lost("closed");
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[1], "the browser connection that held the requests ended (closed)");
}

TEST(RequestHold, TheEndLetsEveryGuardGo) {
    HoldScript s;
    std::vector<std::optional<std::string>> done;
    hold_tab(s, done);
    s.attached("S2", held_target("W1", "worker", "http://a/w.js"), true, "S1");
    s.hold_replies("S2", kWorkerHeld);
    s.take_sent();
    std::vector<std::optional<std::string>> released;
    s.core().release([&](const std::optional<std::string>& e) { released.push_back(e); });
    EXPECT_EQ(s.sent_names(),
              (std::vector<std::string>{"Page.addScriptToEvaluateOnNewDocument@S1", "Runtime.evaluate@S2"}));
    EXPECT_EQ(s.last("Page.addScriptToEvaluateOnNewDocument")["params"],
              (Json{{"source", hold_release_script(kGuard)}, {"runImmediately", true}}));
    EXPECT_EQ(s.last("Runtime.evaluate")["params"], (Json{{"expression", hold_release_script(kGuard)}}));
    s.reply(s.last("Runtime.evaluate"));
    EXPECT_TRUE(released.empty());
    s.reply(s.last("Page.addScriptToEvaluateOnNewDocument"));
    ASSERT_EQ(released.size(), 1u);
    // The key is in the release, never in the guard's functions' own text.
    EXPECT_NE(hold_release_script(kGuard).find(kGuard.key), std::string::npos);
    // With the connection gone there is nobody to tell.
    s.core().lost("closed");
    s.core().release([&](const std::optional<std::string>& e) { released.push_back(e); });
    EXPECT_EQ(released.size(), 2u);
    EXPECT_TRUE(s.take_sent().empty());
}

}  // namespace
}  // namespace tovak::web
