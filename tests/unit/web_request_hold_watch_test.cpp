// The request hold's watch of what the browser does for a page on its own
// once sealed (speculation rules, their prefetches and prerenders, preconnect
// and DNS-prefetch hints: those the guard disarmed and those that took
// effect), of socket messages that got past the guard, and of the documents a
// held tab has had; driven by scripted browser messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "core/web/request_hold.h"

namespace tovak::web::hold_watch_test {
namespace {

const HoldGuard kGuard{"__hold_w", "hold-watch-mark", "watch-key"};

// A hold whose commands are kept and whose browser is this test.
class Browser {
public:
    explicit Browser(std::vector<std::string> secrets = {})
        : core_(HoldCore::Io{[this](const Json& c) { sent_.push_back(c); }, [] { return HoldCore::Clock::now(); }},
                std::move(secrets), kGuard) {
        // Started as a hold is: the browser has attached to what there is.
        core_.start();
        sent(true);
    }
    HoldCore& core() { return core_; }
    // "method@session" of the commands sent since the last call; `answer`: each answered.
    std::vector<std::string> sent(bool answer = false) {
        batch_.clear();
        batch_.swap(sent_);
        std::vector<std::string> out;
        for (const Json& c : batch_) out.push_back(name(c));
        if (answer) {
            for (const Json& c : std::vector<Json>(batch_)) reply(c);
        }
        return out;
    }
    // The command of the last batch named "method@session".
    Json command(const std::string& wanted) const {
        for (const Json& c : batch_) {
            if (name(c) == wanted) return c;
        }
        ADD_FAILURE() << "no " << wanted;
        return Json();
    }
    void answer(const std::string& wanted) { reply(command(wanted)); }
    void event(const std::string& method, Json params, const std::string& session) {
        core_.on_message(Json{{"method", method}, {"params", std::move(params)}, {"sessionId", session}});
    }
    // A page tab T<n> on session S<n>, held as the run's own.
    void hold_page(const std::string& n) {
        core_.hold("T" + n, [](const std::optional<std::string>&) {});
        sent();
        event("Target.attachedToTarget",
              {{"sessionId", "S" + n}, {"targetInfo", {{"targetId", "T" + n}, {"type", "page"}, {"url", "http://a/"}}},
               {"waitingForDebugger", false}},
              "");
        core_.on_message(Json{{"id", command("Target.attachToTarget@")["id"]}, {"result", {{"sessionId", "S" + n}}}});
        sent(true);
    }
    // The guard's report of a hint: held (disarmed) or seen in a document (in effect).
    void report(const std::string& session, const std::string& mark, const std::string& kind,
                const std::string& state = "in-effect", const std::string& href = "http://x.example/") {
        Json args = Json::array();
        for (const std::string& text : {mark, kind, href, std::string("http://a/page?from=mail#top"), state}) {
            args.push_back({{"type", "string"}, {"value", text}});
        }
        event("Runtime.consoleAPICalled", {{"type", "debug"}, {"args", std::move(args)}}, session);
    }
    // Seals, then has the guards told: the watch is on once they know.
    void seal() {
        core_.seal([](const std::optional<std::string>&) {});
        sent(true);
        core_.watch_seal([this](const std::optional<std::string>& e) { watching_ = e ? *e : "on"; });
    }
    const std::string& watching() const { return watching_; }

private:
    static std::string name(const Json& c) { return c["method"].get<std::string>() + "@" + c.value("sessionId", ""); }
    void reply(const Json& c) {
        Json m{{"id", c["id"]}, {"result", Json::object()}};
        if (c.contains("sessionId")) m["sessionId"] = c["sessionId"];
        core_.on_message(m);
    }
    HoldCore core_;
    std::vector<Json> sent_;
    std::vector<Json> batch_;
    std::string watching_;
};

std::vector<HoldCore::Escape> escapes(std::initializer_list<std::pair<const char*, bool>> list) {
    std::vector<HoldCore::Escape> out;
    for (const auto& [by, sealed] : list) out.push_back({by, sealed});
    return out;
}

constexpr const char* kFrame = "a page sent a WebSocket message to ws://a:1 that could not be held";
constexpr const char* kPreconnect =
    "a page added a preconnect hint to http://x.example that the hold could not disarm (the browser connects to the "
    "host it names)";
constexpr const char* kDnsPrefetch =
    "a page added a DNS-prefetch hint to http://x.example that the hold could not disarm (the browser looks up the "
    "host name it names)";
constexpr const char* kRulesInEffect =
    "a page added speculation rules at http://a/page that the hold could not disarm (the browser may prefetch what "
    "they name)";
constexpr const char* kRules = "a page added speculation rules, by which the browser may prefetch";
constexpr const char* kPrefetch = "the browser prefetched an address a page's speculation rules named";
constexpr const char* kPrerender = "the browser began to prerender an address a page's speculation rules named";

// Once sealed, every held page's guard is told, and the browser's record of
// speculation is asked for; what it held already is no page's doing, what
// comes after is recorded once each, as what may have left.
TEST(RequestHoldWatch, WhatTheBrowserDoesOnItsOwnOnceSealedIsRecorded) {
    Browser b;
    b.hold_page("1");
    b.hold_page("2");
    // Before the seal: a socket message past the guard counts; hints and
    // speculation do not (nothing was typed that they could carry).
    b.event("Network.webSocketCreated", {{"requestId", "w1"}, {"url", "ws://a:1/chat?pw=x"}}, "S1");
    b.event("Network.webSocketFrameSent", {{"requestId", "w1"}, {"response", {{"opcode", 1}}}}, "S1");
    // (the browser's own close frame carries nothing of the page's)
    b.event("Network.webSocketFrameSent", {{"requestId", "w1"}, {"response", {{"opcode", 8}}}}, "S1");
    b.report("S1", kGuard.mark, "PRECONNECT");
    EXPECT_EQ(b.core().escapes(), escapes({{kFrame, false}}));
    EXPECT_EQ(b.core().breach(), std::nullopt);

    b.seal();
    EXPECT_EQ(b.sent(), (std::vector<std::string>{"Page.addScriptToEvaluateOnNewDocument@S1", "Preload.enable@S1",
                                                  "Page.addScriptToEvaluateOnNewDocument@S2", "Preload.enable@S2"}));
    EXPECT_EQ(b.command("Page.addScriptToEvaluateOnNewDocument@S1")["params"],
              (Json{{"source", hold_seal_script(kGuard)}, {"runImmediately", true}}));
    EXPECT_NE(hold_seal_script(kGuard).find(kGuard.key), std::string::npos);
    // What a page's record held already comes before the answer.
    b.event("Preload.ruleSetUpdated", {{"ruleSet", {{"id", "r0"}}}}, "S1");
    b.event("Preload.prefetchStatusUpdated", {{"pipelineId", "p0"}, {"status", "Running"}}, "S1");
    for (const char* c : {"Page.addScriptToEvaluateOnNewDocument@S2", "Preload.enable@S2", "Preload.enable@S1"}) {
        b.answer(c);
    }
    EXPECT_EQ(b.watching(), "");  // S1's guard does not know yet
    b.answer("Page.addScriptToEvaluateOnNewDocument@S1");
    EXPECT_EQ(b.watching(), "on");

    // An attempt begun before the seal goes on; one begun after counts once.
    b.event("Preload.prefetchStatusUpdated", {{"pipelineId", "p0"}, {"status", "Ready"}}, "S1");
    b.event("Preload.prefetchStatusUpdated", {{"pipelineId", "p1"}, {"status", "Failure"}}, "S1");  // never began
    b.event("Preload.prefetchStatusUpdated", {{"pipelineId", "p1"}, {"status", "Running"}}, "S1");
    b.event("Preload.prefetchStatusUpdated", {{"pipelineId", "p2"}, {"status", "Running"}}, "S2");
    b.event("Preload.prefetchStatusUpdated", {{"pipelineId", "p2"}, {"status", "Ready"}}, "S2");
    b.event("Preload.prerenderStatusUpdated", {{"pipelineId", "p3"}, {"status", "Pending"}}, "S1");
    b.event("Preload.ruleSetUpdated", {{"ruleSet", {{"id", "r1"}}}}, "S2");
    // The guard's reports of hints it saw only in a document: only with its
    // mark, only from a held page.
    b.report("S2", kGuard.mark, "DNS-PREFETCH");
    b.report("S1", kGuard.mark, "PRECONNECT");
    b.report("S1", "a page's own mark", "SPECULATION-RULES");
    b.report("ELSEWHERE", kGuard.mark, "SPECULATION-RULES");
    b.report("S1", kGuard.mark, "PRECONNECT");
    b.report("S2", kGuard.mark, "SPECULATION-RULES");
    // Those it disarmed are stopped, not escaped: listed with the origin
    // they name (the host as the page wrote it), speculation rules with
    // their page.
    b.core().set_step(3);
    b.report("S1", kGuard.mark, "PRECONNECT", "held", "//Hunter2.Evil.example:9/x?q");
    b.report("S1", kGuard.mark, "DNS-PREFETCH", "held", "https://cdn.example");
    b.report("S2", kGuard.mark, "SPECULATION-RULES", "held", "");
    b.report("ELSEWHERE", kGuard.mark, "PREFETCH", "held");
    b.report("S1", "a page's own mark", "PREFETCH", "held");
    EXPECT_EQ(b.core().escapes(), escapes({{kFrame, false},
                                            {kPrefetch, true},
                                            {kPrerender, true},
                                            {kRules, true},
                                            {kDnsPrefetch, true},
                                            {kPreconnect, true},
                                            {kRulesInEffect, true}}));
    EXPECT_EQ(b.core().blocked(), (std::vector<BlockedRequest>{{"PRECONNECT", "http://Hunter2.Evil.example:9", 3},
                                                               {"DNS-PREFETCH", "https://cdn.example", 3},
                                                               {"SPECULATION-RULES", "http://a/page", 3}}));
    // None of it breaks the hold: the caller decides.
    EXPECT_EQ(b.core().breach(), std::nullopt);

    // A page held once sealed: its guard is told before it runs.
    b.event("Target.attachedToTarget",
            {{"sessionId", "S3"}, {"targetInfo", {{"targetId", "T3"}, {"type", "page"}, {"url", ""}}},
             {"waitingForDebugger", true}},
            "");
    const std::vector<std::string> holding = b.sent(true);
    EXPECT_EQ(std::count(holding.begin(), holding.end(), "Page.addScriptToEvaluateOnNewDocument@S3"), 2);
    EXPECT_EQ(holding.back(), "Preload.enable@S3");
    EXPECT_EQ(b.sent(), (std::vector<std::string>{"Runtime.runIfWaitingForDebugger@S3"}));
}

// A hint's address can carry the password, in its host or anywhere else: it
// is listed (and named, once in effect) with the password masked, however the
// page wrote it, before its origin is cut out of it.
TEST(RequestHoldWatch, AHintIsListedWithThePasswordMasked) {
    Browser b({"Sentinel Pw/7Q+\u00E9&"});
    b.hold_page("1");
    b.seal();
    b.sent(true);
    const struct {
        const char* href;
        const char* listed;
    } cases[] = {
        {"//Sentinel Pw/7Q+\u00E9&.evil.example/x", "http://***REDACTED***.evil.example"},
        {"https://sentinel pw/7q+\u00E9&.Evil.example:8", "https://***REDACTED***.Evil.example:8"},
        {"//Sentinel%20Pw%2F7Q%2B%C3%A9%26.evil.example", "http://***REDACTED***.evil.example"},
        {"//cdn.example/Sentinel Pw/7Q+\u00E9&", "http://cdn.example"},
    };
    std::vector<BlockedRequest> want;
    for (const auto& c : cases) {
        b.report("S1", kGuard.mark, "PRECONNECT", "held", c.href);
        want.push_back({"PRECONNECT", c.listed, 0});
    }
    EXPECT_EQ(b.core().blocked(), want);
    b.report("S1", kGuard.mark, "DNS-PREFETCH", "in-effect", "//Sentinel Pw/7Q+\u00E9&.evil.example");
    ASSERT_EQ(b.core().escapes().size(), 1u);
    EXPECT_TRUE(b.core().escapes()[0].by.starts_with("a page added a DNS-prefetch hint to http://***REDACTED***.evil.example "))
        << b.core().escapes()[0].by;
}

// A held tab's documents: a new one in its own frame counts, a frame's or a
// change of address within the document does not.
TEST(RequestHoldWatch, TheDocumentsOfAHeldTabAreCounted) {
    Browser b;
    b.hold_page("1");
    const auto navigated = [&](Json frame) {
        b.event("Page.frameNavigated", {{"frame", std::move(frame)}, {"type", "Navigation"}}, "S1");
    };
    navigated({{"id", "T1"}, {"url", "http://a/login"}, {"loaderId", "L1"}});
    navigated({{"id", "F9"}, {"parentId", "T1"}, {"url", "http://b/frame"}});
    b.event("Page.navigatedWithinDocument", {{"frameId", "T1"}, {"url", "http://a/login#more"}}, "S1");
    EXPECT_EQ(b.core().documents("T1").count, 1u);
    navigated({{"id", "T1"}, {"url", "http://a/next"}, {"urlFragment", "#top"}, {"loaderId", "L2"}});
    EXPECT_EQ(b.core().documents("T1").count, 2u);
    EXPECT_EQ(b.core().documents("T1").url, "http://a/next#top");
    EXPECT_EQ(b.core().documents("T9").count, 0u);
}

}  // namespace
}  // namespace tovak::web::hold_watch_test
