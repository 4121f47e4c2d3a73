// DevTools endpoint logic: tab records, port choice, tab choice, the HTTP
// requests against a loopback stand-in, and the command session against a
// scripted WebSocket peer.
#include <gtest/gtest.h>

#include <deque>

#include "core/web/cdp.h"
#include "core/web/pages.h"
#include "env_guard.h"
#include "error_text.h"
#include "loopback_server.h"
#include "support/error.h"
#include "support/json_strict.h"

namespace tovak::web {
namespace {

using test::EnvGuard;
using test::error_of;

// ---- CdpTab ----

TEST(CdpTab, ReadsObjectsAndArraysWithDefaults) {
    const CdpTab full = cdp_tab_from_json(Json::parse(
        R"({"id":"A","title":"T","url":"u","type":"page","webSocketDebuggerUrl":"ws://x","extra":1})"));
    EXPECT_EQ(full, (CdpTab{"A", "T", "u", "page", "ws://x"}));
    const CdpTab bare = cdp_tab_from_json(Json::parse(R"({"id":"B","webSocketDebuggerUrl":null})"));
    EXPECT_EQ(bare, (CdpTab{"B", "", "", "", std::nullopt}));
    EXPECT_EQ(cdp_tab_from_json(Json::parse(R"(["C","t"])")), (CdpTab{"C", "t", "", "", std::nullopt}));
    EXPECT_EQ(cdp_tab_to_json(bare).dump(),
              R"({"id":"B","title":"","type":"","url":"","webSocketDebuggerUrl":null})");
}

TEST(CdpTab, RejectsBadRecords) {
    const struct {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"title":"x"})", "missing field `id`"},
        {R"({"id":5})", "invalid type: integer `5`, expected a string"},
        {R"([])", "invalid length 0, expected struct CdpTab with 5 elements"},
        {R"("x")", "invalid type: string \"x\", expected struct CdpTab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] { cdp_tab_from_json(Json::parse(c.json)); }), c.error) << c.json;
    }
}

TEST(CdpTab, ListKeepsPageTabsInOrderAndFailsWhole) {
    const auto tabs = page_tabs_from_text(
        R"([{"id":"1","type":"page"},{"id":"2","type":"service_worker"},{"id":"3","type":"Page"},{"id":"4","type":"page"}])");
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_EQ(tabs[0].id, "1");
    EXPECT_EQ(tabs[1].id, "4");
    EXPECT_EQ(error_of([] { page_tabs_from_text(R"([{"id":"1","type":"page"},{"type":"page"}])"); }),
              "missing field `id`");
    EXPECT_EQ(error_of([] { page_tabs_from_text(R"([{"id":"1","id":"2"}])"); }), "duplicate field `id`");
}

// ---- ports ----

TEST(CdpPort, ResolutionOrder) {
    EnvGuard env;
    env.set("TOVAK_CDP_PORT", "9333");
    EXPECT_EQ(resolve_cdp_port(9300, 9400), 9300);
    EXPECT_EQ(resolve_cdp_port(std::nullopt, 9400), 9333);
    env.set("TOVAK_CDP_PORT", "  9333 ");
    EXPECT_EQ(resolve_cdp_port(std::nullopt, 9400), 9333);
    env.set("TOVAK_CDP_PORT", "+9334");
    EXPECT_EQ(resolve_cdp_port(std::nullopt, 9400), 9334);
    for (const char* bad : {"", "  ", "abc", "-1", "70000", "12a"}) {
        env.set("TOVAK_CDP_PORT", bad);
        EXPECT_EQ(resolve_cdp_port(std::nullopt, 9400), 9400) << bad;
    }
    env.unset("TOVAK_CDP_PORT");
    EXPECT_EQ(resolve_cdp_port(std::nullopt, std::nullopt), 9222);
}

TEST(CdpPort, CheckTrustsAnExplicitPortAndProbesOtherwise) {
    EnvGuard env;
    env.unset("TOVAK_CDP_PORT");
    const uint16_t closed = test::free_loopback_port();
    EXPECT_EQ(check_cdp_port(closed, std::nullopt), std::make_pair(true, closed));
    EXPECT_EQ(check_cdp_port(std::nullopt, closed), std::make_pair(false, closed));
    test::LoopbackServer server([](auto&, auto&) { return test::HttpReply{}; });
    EXPECT_EQ(check_cdp_port(std::nullopt, server.port()), std::make_pair(true, server.port()));
}

// ---- choosing the tab ----

TEST(PickTab, QuerySavedTargetAndOrdinaryPages) {
    const std::vector<CdpTab> tabs{{"D1", "DevTools", "devtools://devtools/x", "page", {}},
                                   {"A1B2", "Daily News", "https://example.com/", "page", {}},
                                   {"C3", "Other", "https://news.example.org/", "page", {}}};
    EXPECT_EQ(pick_page_tab(tabs, std::string("  A1B2 "), std::nullopt).id, "A1B2");
    EXPECT_EQ(pick_page_tab(tabs, std::string("NEWS"), std::string("C3")).id, "A1B2");  // title before url
    EXPECT_EQ(pick_page_tab(tabs, std::string("ORG"), std::nullopt).id, "C3");
    EXPECT_EQ(error_of([&] { pick_page_tab(tabs, std::string(" zzz"), std::nullopt); }), "No CDP tab matched ' zzz'");
    EXPECT_EQ(pick_page_tab(tabs, std::nullopt, std::string("C3")).id, "C3");
    EXPECT_EQ(pick_page_tab(tabs, std::nullopt, std::string("gone")).id, "A1B2");
    const std::vector<CdpTab> internal{{"X", "", "chrome-extension://abc/", "page", {}},
                                       {"Y", "", "devtools://y", "page", {}}};
    EXPECT_EQ(pick_page_tab(internal, std::nullopt, std::nullopt).id, "X");
    EXPECT_EQ(error_of([] { pick_page_tab({}, std::nullopt, std::nullopt); }),
              "No open browser page tabs found via CDP");
}

// ---- HTTP requests ----

TEST(CdpHttp, NotListeningFailsFast) {
    const uint16_t port = test::free_loopback_port();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of([&] { list_page_tabs(port); }),
              "CDP port " + std::to_string(port) + " is not listening on 127.0.0.1");
    EXPECT_EQ(error_of([&] { fetch_cdp_version(port); }),
              "CDP port " + std::to_string(port) + " is not listening on 127.0.0.1");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(CdpHttp, OpenNewTabEncodesAndFallsBackToGet) {
    EXPECT_EQ(percent_encode("a b/c?d=\xC3\xA9"), "a%20b%2Fc%3Fd%3D%C3%A9");
    EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
    test::LoopbackServer server([](const std::string& method, const std::string&) {
        if (method == "PUT") return test::HttpReply{405, "no"};
        return test::HttpReply{200, R"({"id":"N1","type":"page","url":"a b"})"};
    });
    const CdpTab tab = open_new_tab(server.port(), "a b/c?d=\xC3\xA9");
    EXPECT_EQ(tab.id, "N1");
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"PUT /json/new?a%20b%2Fc%3Fd%3D%C3%A9",
                                                           "GET /json/new?a%20b%2Fc%3Fd%3D%C3%A9"}));
}

TEST(CdpHttp, FailuresNameTheRequest) {
    test::LoopbackServer server([](const std::string&, const std::string&) { return test::HttpReply{500, "x"}; });
    const std::string p = std::to_string(server.port());
    EXPECT_EQ(error_of([&] { list_page_tabs(server.port()); }),
              "CDP /json/list failed on port " + p + ": HTTP status 500 Internal Server Error");
    EXPECT_EQ(error_of([&] { fetch_cdp_version(server.port()); }),
              "CDP /json/version failed on port " + p + ": HTTP status 500 Internal Server Error");
    EXPECT_EQ(error_of([&] { open_new_tab(server.port(), "x y"); }),
              "Failed to open new CDP tab for x y: HTTP status 500 Internal Server Error");
}

// ---- the command session over a scripted peer ----

class ScriptedPeer : public ws::Connection {
public:
    std::deque<ws::Message> incoming;
    std::vector<std::string> sent;
    std::vector<std::string> pongs;
    std::vector<std::chrono::milliseconds> timeouts;
    // Replies to each sent command in turn (none: silence).
    std::function<std::vector<ws::Message>(const Json&)> respond;
    // The peer went away: sends fail, and reads once nothing is left to read.
    bool gone = false;

    void set_read_timeout(std::chrono::milliseconds limit) override { timeouts.push_back(limit); }
    void send_text(std::string_view text) override {
        if (gone) throw ws::ConnectionLost("Broken pipe");
        sent.emplace_back(text);
        if (respond) {
            for (auto& m : respond(Json::parse(text))) incoming.push_back(std::move(m));
        }
    }
    void send_pong(std::string_view payload) override { pongs.emplace_back(payload); }
    ws::Message read() override {
        if (incoming.empty() && gone) throw ws::ConnectionLost("End of file");
        if (incoming.empty()) throw Error("timed out");
        ws::Message m = std::move(incoming.front());
        incoming.pop_front();
        return m;
    }
};

ws::Message text(const std::string& s) { return {ws::Kind::text, s}; }

ws::Message reply(uint64_t id, const std::string& result = "{}") {
    return text(R"({"id":)" + std::to_string(id) + R"(,"result":)" + result + "}");
}

// A session after connect; `Page.enable` answered unless told otherwise.
struct Harness {
    ScriptedPeer* peer;
    CdpSession session;
};

Harness open_with(std::function<std::vector<ws::Message>(const Json&)> respond) {
    auto peer = std::make_unique<ScriptedPeer>();
    ScriptedPeer* raw = peer.get();
    raw->respond = std::move(respond);
    CdpSession s = cdp_open(std::move(peer));
    return {raw, std::move(s)};
}

std::vector<ws::Message> ack(const Json& cmd) { return {reply(cmd["id"].get<uint64_t>())}; }

TEST(CdpSession, CommandsAreNumberedFromTwoAfterConnect) {
    auto h = open_with(nullptr);  // Page.enable never answered
    // Sent, and not waited for.
    EXPECT_EQ(h.peer->sent.at(0), R"({"id":1,"method":"Page.enable","params":{}})");
    EXPECT_TRUE(h.peer->timeouts.empty());
    h.peer->respond = ack;
    EXPECT_EQ(cdp_call(h.session, "Page.reload", Json::object(), std::chrono::milliseconds(1500)), Json::object());
    EXPECT_EQ(h.peer->sent.at(1), R"({"id":2,"method":"Page.reload","params":{}})");
    EXPECT_EQ(h.peer->timeouts.back(), std::chrono::milliseconds(1500));
    EXPECT_FALSE(h.session.page_enabled);
}

// The reply to the connect step's Page.enable is read with the next command's;
// replies to commands sent together reach their own await in any order.
TEST(CdpSession, RepliesReachTheirOwnAwait) {
    auto h = open_with(nullptr);
    const uint64_t first = cdp_send(h.session, "Target.getTargetInfo", Json::object());
    const uint64_t second = cdp_send(h.session, "Page.navigate", Json{{"url", "about:blank"}});
    h.peer->incoming = {reply(second, R"({"frameId":"F"})"), reply(99), reply(1), reply(first, R"({"targetInfo":{}})")};
    EXPECT_EQ(cdp_await(h.session, first, "Target.getTargetInfo", std::chrono::seconds(1)), Json::parse(R"({"targetInfo":{}})"));
    EXPECT_TRUE(h.session.page_enabled);
    EXPECT_EQ(cdp_await(h.session, second, "Page.navigate", std::chrono::seconds(1)), Json::parse(R"({"frameId":"F"})"));
    // Each reply is claimed once: a second await of it waits for a reply that never comes.
    EXPECT_NE(error_of([&] { cdp_await(h.session, second, "Page.navigate", std::chrono::seconds(1)); })
                  .find("CDP WebSocket read error in Page.navigate"),
              std::string::npos);
    EXPECT_TRUE(h.session.in_flight.empty());
}

TEST(CdpSession, SkipsEventsOtherRepliesAndFloatIds) {
    auto h = open_with(ack);
    h.peer->respond = [](const Json& cmd) {
        const auto id = cmd["id"].get<uint64_t>();
        return std::vector<ws::Message>{text(R"({"method":"Network.x","params":{}})"),
                                        text("not json"),
                                        text("[1]"),
                                        {ws::Kind::binary, "\x01"},
                                        text(R"({"id":)" + std::to_string(id) + R"(.0,"result":{"v":1}})"),
                                        reply(id + 7, R"({"v":2})"),
                                        reply(id, R"({"v":3})")};
    };
    EXPECT_EQ(cdp_call(h.session, "X.y", Json::object(), std::chrono::seconds(1)), Json::parse(R"({"v":3})"));
}

TEST(CdpSession, ReplyErrorsAndMissingResult) {
    const struct {
        std::string reply;
        std::string expect;
    } cases[] = {
        {R"({"id":2,"error":{"code":-32000,"message":"Cannot navigate"}})",
         "CDP error (-32000) in Page.navigate: Cannot navigate"},
        {R"({"id":2,"error":"boom"})", "CDP error (-1) in Page.navigate: Unknown CDP error"},
        {R"({"id":2,"error":{"code":1.5}})", "CDP error (-1) in Page.navigate: Unknown CDP error"},
    };
    for (const auto& c : cases) {
        auto h = open_with(ack);
        h.peer->respond = [&](const Json&) { return std::vector<ws::Message>{text(c.reply)}; };
        EXPECT_EQ(error_of([&] { cdp_call(h.session, "Page.navigate", Json::object(), std::chrono::seconds(1)); }),
                  c.expect);
    }
    auto h = open_with(ack);
    h.peer->respond = [](const Json&) { return std::vector<ws::Message>{text(R"({"id":2})")}; };
    EXPECT_EQ(cdp_call(h.session, "A.b", Json::object(), std::chrono::seconds(1)), Json::object());
}

// Messages nested deeper than any reader takes: others' are passed over like
// any unreadable message; the call's own reply fails the call at once.
TEST(CdpSession, AnswersNestedTooDeepAreRefused) {
    const std::string deep = std::string(20000, '[') + std::string(20000, ']');
    auto h = open_with(ack);
    h.peer->respond = [&](const Json& cmd) {
        const auto id = cmd["id"].get<uint64_t>();
        return std::vector<ws::Message>{text(R"({"method":"Runtime.consoleAPICalled","params":{"args":)" + deep + "}}"),
                                        reply(id + 1, deep), reply(id, R"({"v":1})")};
    };
    EXPECT_EQ(cdp_call(h.session, "X.y", Json::object(), std::chrono::seconds(1)), Json::parse(R"({"v":1})"));
    h.peer->respond = [&](const Json& cmd) {
        return std::vector<ws::Message>{reply(cmd["id"].get<uint64_t>(), R"({"result":{"value":)" + deep + "}}")};
    };
    EXPECT_EQ(error_of([&] { cdp_call(h.session, "Runtime.evaluate", Json::object(), std::chrono::seconds(1)); }),
              "Unreadable CDP response to Runtime.evaluate: JSON nested deeper than 512 levels");

    test::LoopbackServer server([&](const std::string&, const std::string&) { return test::HttpReply{200, deep}; });
    const std::string p = std::to_string(server.port());
    EXPECT_EQ(error_of([&] { list_page_tabs(server.port()); }),
              "Unreadable answer of CDP /json/list on port " + p + ": JSON nested deeper than 512 levels");
    EXPECT_EQ(error_of([&] { fetch_cdp_version(server.port()); }),
              "Unreadable answer of CDP /json/version on port " + p + ": JSON nested deeper than 512 levels");
}

TEST(CdpSession, PingsArePongedCloseAndReadErrorsReported) {
    auto h = open_with(ack);
    h.peer->respond = [](const Json& cmd) {
        return std::vector<ws::Message>{{ws::Kind::ping, "abc"}, reply(cmd["id"].get<uint64_t>())};
    };
    cdp_call(h.session, "A.b", Json::object(), std::chrono::seconds(1));
    EXPECT_EQ(h.peer->pongs, std::vector<std::string>{"abc"});

    h.peer->respond = [](const Json&) { return std::vector<ws::Message>{{ws::Kind::close, ""}}; };
    EXPECT_EQ(error_of([&] { cdp_evaluate(h.session, "1", true); }),
              "CDP WebSocket closed before responding to Runtime.evaluate");
    h.peer->respond = nullptr;
    EXPECT_EQ(error_of([&] { cdp_call(h.session, "A.b", Json::object(), std::chrono::seconds(1)); }),
              "CDP WebSocket read error in A.b: timed out");
}

// A time-out may pass; a connection that failed or closed never comes back,
// and the waits for a page end on it at once.
TEST(CdpSession, ALostConnectionIsToldApartFromATimeOut) {
    const struct {
        const char* name;
        std::function<void(ScriptedPeer&)> setup;
        std::function<void(CdpSession&)> call;
        bool lost;
        std::string message;
    } cases[] = {
        {"silence", [](ScriptedPeer& p) { p.respond = nullptr; },
         [](CdpSession& s) { cdp_call(s, "A.b", Json::object(), std::chrono::seconds(1)); }, false,
         "CDP WebSocket read error in A.b: timed out"},
        {"close frame",
         [](ScriptedPeer& p) {
             p.respond = [](const Json&) { return std::vector<ws::Message>{{ws::Kind::close, ""}}; };
         },
         [](CdpSession& s) { cdp_call(s, "A.b", Json::object(), std::chrono::seconds(1)); }, true,
         "CDP WebSocket closed before responding to A.b"},
        {"gone before sending", [](ScriptedPeer& p) { p.gone = true; },
         [](CdpSession& s) { cdp_evaluate(s, "1", false); }, true, "Failed to send CDP command: Broken pipe"},
        {"gone after sending",
         [](ScriptedPeer& p) {
             p.respond = [&p](const Json&) {
                 p.gone = true;
                 return std::vector<ws::Message>{};
             };
         },
         [](CdpSession& s) { cdp_call(s, "A.b", Json::object(), std::chrono::seconds(1)); }, true,
         "CDP WebSocket read error in A.b: End of file"},
        {"gone while waiting for events", [](ScriptedPeer& p) { p.gone = true; },
         [](CdpSession& s) { cdp_wait_event(s, std::chrono::milliseconds(50), {"Page.loadEventFired"}); }, true,
         "CDP WebSocket read error while waiting for page events: End of file"},
        {"closed while waiting for events", [](ScriptedPeer& p) { p.incoming.push_back({ws::Kind::close, ""}); },
         [](CdpSession& s) { cdp_wait_event(s, std::chrono::milliseconds(50), {"Page.loadEventFired"}); }, true,
         "CDP WebSocket closed while waiting for page events"},
        {"gone while waiting for the page", [](ScriptedPeer& p) { p.gone = true; },
         [](CdpSession& s) { wait_until_ready(s, std::chrono::seconds(30)); }, true,
         "Failed to send CDP command: Broken pipe"},
    };
    for (const auto& c : cases) {
        auto h = open_with(ack);
        c.setup(*h.peer);
        bool lost = false;
        std::string message;
        const auto start = std::chrono::steady_clock::now();
        try {
            c.call(h.session);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ws::ConnectionLost& e) {
            lost = true;
            message = e.full_message();
        } catch (const Error& e) {
            message = e.full_message();
        }
        EXPECT_EQ(lost, c.lost) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
    }
    // Silence while waiting for events is only the limit passing.
    auto h = open_with(ack);
    EXPECT_FALSE(cdp_wait_event(h.session, std::chrono::milliseconds(20), {"Page.loadEventFired"}));
}

TEST(CdpSession, PendingDialogBlocksEvaluationButNotDialogHandling) {
    // The dialog event arrives in reaction to the connect step's Page.enable.
    auto h = open_with([](const Json& cmd) {
        return std::vector<ws::Message>{
            text(R"({"method":"Page.javascriptDialogOpening","params":{"type":"alert","message":"Leave \"site\"?\n"}})"),
            reply(cmd["id"].get<uint64_t>())};
    });
    const size_t sent_before = h.peer->sent.size();
    const std::string dialog =
        R"(JS dialog blocking page (type=alert, message="Leave \"site\"?\n"): handle with `tovak web dialog accept` or `tovak web dialog dismiss`)";
    // The first command reads the event; from then on nothing the page must
    // answer is sent.
    EXPECT_EQ(error_of([&] { cdp_evaluate(h.session, "1+1", true); }), dialog);
    EXPECT_EQ(error_of([&] { cdp_call(h.session, "Page.captureScreenshot", Json::object(), std::chrono::seconds(1)); }),
              dialog);
    EXPECT_EQ(error_of([&] { cdp_evaluate(h.session, "2+2", true); }), dialog);
    EXPECT_EQ(h.peer->sent.size(), sent_before + 1);
    EXPECT_EQ(h.session.next_id, 3u);

    h.peer->respond = [](const Json& cmd) {
        return std::vector<ws::Message>{reply(cmd["id"].get<uint64_t>()),
                                        text(R"({"method":"Page.javascriptDialogClosed","params":{}})")};
    };
    cdp_call(h.session, "Page.handleJavaScriptDialog", Json{{"accept", true}}, std::chrono::seconds(1));
    EXPECT_EQ(h.peer->sent.size(), sent_before + 2);
    // The closing event came after the reply: it is seen by the next call.
    h.peer->respond = [](const Json& cmd) {
        return std::vector<ws::Message>{reply(cmd["id"].get<uint64_t>(), R"({"result":{"value":2}})")};
    };
    EXPECT_TRUE(h.session.pending_dialog.has_value());
    cdp_call(h.session, "Page.bringToFront", Json::object(), std::chrono::seconds(1));
    EXPECT_FALSE(h.session.pending_dialog.has_value());
    EXPECT_EQ(cdp_evaluate(h.session, "1+1", true), 2);
}

TEST(CdpSession, DialogOpeningWhileWaiting) {
    auto h = open_with(ack);
    const auto opening = text(R"({"method":"Page.javascriptDialogOpening","params":{"type":"confirm"}})");
    h.peer->respond = [&](const Json& cmd) {
        return std::vector<ws::Message>{opening, reply(cmd["id"].get<uint64_t>())};
    };
    EXPECT_EQ(error_of([&] { cdp_evaluate(h.session, "confirm('x')", true); }),
              "JS dialog blocking page (type=confirm, message=\"\"): handle with `tovak web dialog accept` or `tovak "
              "web dialog dismiss`");
    // Another method goes on waiting for its own reply.
    h.session.pending_dialog.reset();
    EXPECT_EQ(cdp_call(h.session, "Page.navigate", Json::object(), std::chrono::seconds(1)), Json::object());
    EXPECT_TRUE(h.session.pending_dialog.has_value());
}

TEST(CdpSession, EvaluateParamsValuesAndExceptions) {
    auto h = open_with(ack);
    std::vector<Json> results{
        Json::parse(R"({"result":{"type":"number","value":42}})"),
        Json::parse(R"({"result":{"type":"undefined"}})"),
        Json::parse(R"({"result":{},"exceptionDetails":{"text":"Uncaught","exception":{"description":"Error: boom"}}})"),
        Json::parse(R"({"result":{},"exceptionDetails":{"text":"Uncaught SyntaxError"}})"),
        Json::parse(R"({"result":{},"exceptionDetails":{"exception":{"description":5}}})"),
    };
    size_t next = 0;
    Json last_params;
    h.peer->respond = [&](const Json& cmd) {
        last_params = cmd["params"];
        return std::vector<ws::Message>{
            text(Json{{"id", cmd["id"]}, {"result", results.at(next++)}}.dump())};
    };
    EXPECT_EQ(cdp_evaluate(h.session, "p", true), 42);
    EXPECT_EQ(last_params, Json::parse(R"({"expression":"p","returnByValue":true,"awaitPromise":true,"userGesture":true})"));
    EXPECT_EQ(h.peer->timeouts.back(), std::chrono::milliseconds(12000));
    EXPECT_EQ(cdp_evaluate(h.session, "undefined", false), nullptr);
    EXPECT_EQ(error_of([&] { cdp_evaluate(h.session, "x", true); }), "Browser JS error: Error: boom");
    EXPECT_EQ(error_of([&] { cdp_evaluate(h.session, "x", true); }), "Browser JS error: Uncaught SyntaxError");
    EXPECT_EQ(error_of([&] { cdp_evaluate(h.session, "x", true); }), "Browser JS error: JS evaluation exception");
}

TEST(CdpConnect, UrlParts) {
    const CdpUrl page = split_cdp_url("ws://127.0.0.1:9222/devtools/page/X?a=1");
    EXPECT_EQ(page.host, "127.0.0.1:9222");
    EXPECT_EQ(page.target, "/devtools/page/X?a=1");
    EXPECT_EQ(split_cdp_url("ws://[::1]:9").target, "/");
    for (const char* other : {"wss://127.0.0.1:9/x", "http://127.0.0.1:9/", "WS://127.0.0.1:9/", ""}) {
        EXPECT_EQ(error_of([&] { split_cdp_url(other); }), std::string("Unsupported CDP WebSocket URL: ") + other);
    }
}

TEST(CdpConnect, AddressErrors) {
    EXPECT_EQ(error_of([] { cdp_connect("wss://127.0.0.1:9222/devtools/page/X"); }),
              "Unsupported CDP WebSocket URL: wss://127.0.0.1:9222/devtools/page/X");
    EXPECT_EQ(error_of([] { cdp_connect("ws://localhost:9222/devtools/page/X"); }),
              "Invalid CDP socket address 'localhost:9222': invalid socket address syntax");
    const uint16_t closed = test::free_loopback_port();
    const std::string url = "ws://127.0.0.1:" + std::to_string(closed) + "/devtools/page/X";
    EXPECT_TRUE(error_of([&] { cdp_connect(url); }).starts_with("CDP TCP connect failed for " + url + ": "));
    // Something that speaks HTTP but refuses the upgrade.
    test::LoopbackServer server([](auto&, auto&) { return test::HttpReply{404, "no"}; });
    const std::string url2 = "ws://127.0.0.1:" + std::to_string(server.port()) + "/devtools/page/X";
    EXPECT_TRUE(error_of([&] { cdp_connect(url2); }).starts_with("CDP WebSocket handshake failed for " + url2 + ": "));
}

TEST(SocketAddress, Forms) {
    EXPECT_EQ(ws::parse_socket_address("127.0.0.1:9222").ip, "127.0.0.1");
    EXPECT_EQ(ws::parse_socket_address("[::1]:9").port, 9);
    for (const char* bad : {"localhost:1", "127.0.0.1", "127.0.0.1:99999", "::1:9", "[::1]", "1.2.3.4:x"}) {
        EXPECT_EQ(error_of([&] { ws::parse_socket_address(bad); }), "invalid socket address syntax") << bad;
    }
}

}  // namespace
}  // namespace tovak::web
