// The request hold's bookkeeping, driven by scripted browser messages: what
// it holds, when a held target may run, what goes on and what is failed.
#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "core/web/request_hold.h"

namespace tovak::web {
namespace {

using Clock = HoldCore::Clock;

class HoldScript {
public:
    explicit HoldScript(std::vector<std::string> secrets = {})
        : core_(HoldCore::Io{[this](const Json& command) { sent_.push_back(command); }, [this] { return now_; }},
                std::move(secrets)) {}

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
    // The command of that name among those sent_names() last took.
    Json last(const std::string& method) const {
        for (const Json& c : last_) {
            if (c["method"] == method) return c;
        }
        ADD_FAILURE() << "no " << method;
        return Json();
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
    // Answers the two commands that hold a target (Fetch.enable first).
    void hold_replies(const std::string& session) {
        EXPECT_EQ(sent_names(),
                  (std::vector<std::string>{"Fetch.enable@" + session, "Target.setAutoAttach@" + session}));
        reply(last("Fetch.enable"));
        reply(last("Target.setAutoAttach"));
    }
    void pass(std::chrono::milliseconds d) { now_ += d; }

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

TEST(RequestHold, AHeldTabRunsOnlyOnceItsRequestsAreIntercepted) {
    HoldScript s;
    s.core().start();
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Target.setAutoAttach@"}));
    EXPECT_EQ(s.last("Target.setAutoAttach")["params"],
              (Json{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}));
    // The tabs already open are attached and let be.
    s.attached("OTHER", held_page("T0"), false);
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Target.detachFromTarget@"}));

    std::vector<std::optional<std::string>> done;
    s.core().hold("T1", [&](const std::optional<std::string>& e) { done.push_back(e); });
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Target.attachToTarget@"}));
    const Json attach = s.last("Target.attachToTarget");
    EXPECT_EQ(attach["params"], (Json{{"targetId", "T1"}, {"flatten", true}}));
    s.attached("S1", held_page("T1"), false);
    s.reply(attach, {{"sessionId", "S1"}});
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Fetch.enable@S1", "Target.setAutoAttach@S1"}));
    EXPECT_EQ(s.last("Fetch.enable")["params"], (Json{{"patterns", {{{"urlPattern", "*"}}}}}));
    s.reply(s.last("Fetch.enable"));
    EXPECT_TRUE(done.empty());  // its frames are not held yet
    s.reply(s.last("Target.setAutoAttach"));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], std::nullopt);
    EXPECT_TRUE(s.core().holds("T1"));
    // Asked again: held already, nothing sent.
    s.core().hold("T1", [&](const std::optional<std::string>& e) { done.push_back(e); });
    EXPECT_EQ(done.size(), 2u);
    EXPECT_TRUE(s.take_sent().empty());

    // A tab it opens, a frame of another process and a service worker of its
    // origin wait until they are held, then run.
    s.paused("S1", "r1", "GET", "http://127.0.0.1:8/home.html", "Document");
    s.take_sent();
    const std::pair<std::string, Json> waiting[] = {
        {"S2", held_page("T2", "", "T1")},
        {"S3", held_target("F1", "iframe", "http://localhost:9/inner.html")},
        {"S4", held_target("W1", "shared_worker", "http://127.0.0.1:8/w.js")},
    };
    for (const auto& [session, info] : waiting) {
        s.attached(session, info, true, info["type"] == "iframe" ? "S1" : "");
        s.hold_replies(session);
        EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Runtime.runIfWaitingForDebugger@" + session})) << session;
    }
    // Those of other tabs and origins run at once, without this connection.
    s.attached("S5", held_page("T5"), true);
    s.attached("S6", held_target("W2", "shared_worker", "http://localhost:9/w.js"), true);
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Runtime.runIfWaitingForDebugger@S5",
                                                        "Runtime.runIfWaitingForDebugger@S6"}));
    s.reply(s.last("Runtime.runIfWaitingForDebugger"));
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Target.detachFromTarget@"}));

    // A dedicated worker has no interception of its own (its frame's holds its
    // requests): it is held all the same.
    s.attached("S7", held_target("W3", "worker", "http://127.0.0.1:8/d.js"), true, "S1");
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Fetch.enable@S7", "Target.setAutoAttach@S7"}));
    s.refuse(s.last("Fetch.enable"), "'Fetch.enable' wasn't found");
    s.reply(s.last("Target.setAutoAttach"));
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Runtime.runIfWaitingForDebugger@S7"}));
    EXPECT_EQ(s.core().breach(), std::nullopt);
}

TEST(RequestHold, WhatWouldChangeSomethingIsFailedAndRecorded) {
    HoldScript s({"hunter2"});
    s.core().start();
    s.take_sent();
    s.core().hold("T1", [](const std::optional<std::string>&) {});
    s.attached("S1", held_page("T1"), false);
    s.take_sent();
    s.reply(Json{{"id", 2}}, {{"sessionId", "S1"}});
    s.core().set_step(0);
    const auto start = s.core().last_activity();
    s.pass(std::chrono::milliseconds(5));
    s.paused("S1", "r1", "GET", "http://a/page.html", "Document");
    EXPECT_EQ(s.core().last_activity(), start + std::chrono::milliseconds(5));
    EXPECT_EQ(s.take_sent().back(), (Json{{"id", 5},
                                          {"method", "Fetch.continueRequest"},
                                          {"params", {{"requestId", "r1"}}},
                                          {"sessionId", "S1"}}));
    s.core().set_step(2);
    s.pass(std::chrono::milliseconds(5));
    s.paused("S1", "r2", "POST", "http://a/order", "Fetch");
    s.paused("S1", "r3", "GET", "http://a/login?pw=hunter2", "Document");
    s.paused("S1", "r4", "POST", "http://a/beacon", "Ping");
    // A failed request counts as one for the quiet that ends the hold.
    EXPECT_EQ(s.core().last_activity(), start + std::chrono::milliseconds(10));
    for (const Json& c : s.take_sent()) {
        EXPECT_EQ(c["method"], "Fetch.failRequest") << c.dump();
        EXPECT_EQ(c["params"]["errorReason"], "Aborted") << c.dump();
    }
    EXPECT_EQ(s.core().blocked(), (std::vector<BlockedRequest>{{"POST", "http://a/order", 2},
                                                               {"GET", "http://a/login?pw=hunter2", 2},
                                                               {"POST", "http://a/beacon", 2}}));
}

TEST(RequestHold, WhatCannotBeHeldBreaksTheHold) {
    HoldScript s;
    s.core().start();
    s.take_sent();
    std::vector<std::optional<std::string>> done;
    s.core().hold("T1", [&](const std::optional<std::string>& e) { done.push_back(e); });
    s.take_sent();
    s.attached("S1", held_page("T1"), false);
    s.hold_replies("S1");
    // A frame whose interception the browser refuses never runs.
    s.attached("S2", held_target("F1", "iframe", "http://b/"), true, "S1");
    EXPECT_EQ(s.sent_names(), (std::vector<std::string>{"Fetch.enable@S2", "Target.setAutoAttach@S2"}));
    s.refuse(s.last("Fetch.enable"), "no");
    s.reply(s.last("Target.setAutoAttach"));
    EXPECT_TRUE(s.take_sent().empty());
    ASSERT_TRUE(s.core().breach().has_value());
    EXPECT_EQ(*s.core().breach(), "the browser refused Fetch.enable for the iframe http://b/: no");
    // Nothing more is held once it is broken.
    s.core().hold("T9", [&](const std::optional<std::string>& e) { done.push_back(e); });
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[1], s.core().breach());

    // A tab asked for and gone before it was held; then the connection ends.
    HoldScript t;
    t.core().hold("T1", [&](const std::optional<std::string>& e) { done.push_back(e); });
    t.core().hold("T2", [&](const std::optional<std::string>& e) { done.push_back(e); });
    t.refuse(t.take_sent()[0], "No target with given id found");
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[2], "the tab could not be attached: No target with given id found");
    t.core().lost("closed");
    ASSERT_EQ(done.size(), 4u);
    EXPECT_EQ(done[3], "the browser connection that held the requests ended (closed)");
}

}  // namespace
}  // namespace tovak::web
