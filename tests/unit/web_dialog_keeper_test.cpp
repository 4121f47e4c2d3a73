// The dialog keeper without a browser: its bookkeeping driven by scripted
// DevTools messages, the requests it takes, and its file.
#include <gtest/gtest.h>

#include <deque>

#include "core/web/dialog_keeper.h"

namespace tovak::web {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A keeper whose browser connection and clock are a script.
class Script {
public:
    Script()
        : core_(KeeperCore::Io{[this](const Json& command) { sent_.push_back(command); },
                               [this](milliseconds delay, std::function<void()> fn) {
                                   timers_.push_back({now_ + delay, std::move(fn)});
                               },
                               [this] { return now_; }}) {}

    KeeperCore& core() { return core_; }

    // The commands sent since the last call.
    std::vector<Json> take_sent() {
        std::vector<Json> out(sent_.begin(), sent_.end());
        sent_.clear();
        return out;
    }
    // The one command sent since the last call.
    Json sent_one() {
        std::vector<Json> sent = take_sent();
        EXPECT_EQ(sent.size(), 1u) << Json(sent).dump();
        return sent.empty() ? Json() : sent.front();
    }
    void reply(const Json& command, Json result) {
        core_.on_message(Json{{"id", command["id"]}, {"result", std::move(result)}});
    }
    void refuse(const Json& command, int code, const std::string& message) {
        core_.on_message(Json{{"id", command["id"]}, {"error", {{"code", code}, {"message", message}}}});
    }
    void event(const std::string& method, Json params, const std::string& session = "") {
        Json m{{"method", method}, {"params", std::move(params)}};
        if (!session.empty()) m["sessionId"] = session;
        core_.on_message(m);
    }
    // A page announced, attached as `session` and with its events on.
    void page(const std::string& target, const std::string& session) {
        event("Target.targetCreated", {{"targetInfo", {{"targetId", target}, {"type", "page"}, {"url", "about:blank"}}}});
        reply(sent_one(), {{"sessionId", session}});
        reply(sent_one(), Json::object());
    }
    // The replies given to a request so far.
    std::shared_ptr<std::vector<Json>> request(const Json& r) {
        auto replies = std::make_shared<std::vector<Json>>();
        core_.on_request(r, [replies](Json reply) { replies->push_back(std::move(reply)); });
        return replies;
    }
    void pass(milliseconds time) {
        now_ += time;
        for (size_t i = 0; i < timers_.size(); ++i) {
            if (timers_[i].first <= now_) {
                auto fn = std::move(timers_[i].second);
                timers_.erase(timers_.begin() + static_cast<std::ptrdiff_t>(i--));
                fn();
            }
        }
    }

private:
    KeeperCore core_;
    std::deque<Json> sent_;
    std::vector<std::pair<Clock::time_point, std::function<void()>>> timers_;
    Clock::time_point now_ = Clock::time_point() + std::chrono::hours(1);
};

Json follow(const std::string& target) { return Json{{"op", "follow"}, {"target", target}}; }

TEST(DialogKeeper, FollowsEveryPageAndItsDialogs) {
    Script s;
    s.core().start();
    EXPECT_EQ(s.sent_one(), (Json{{"id", 1},
                                  {"method", "Target.setDiscoverTargets"},
                                  {"params", {{"discover", true}, {"filter", {{{"type", "page"}}}}}}}));

    // Pages are attached one by one and asked for their events; other kinds are not.
    s.event("Target.targetCreated", {{"targetInfo", {{"targetId", "W"}, {"type", "service_worker"}}}});
    EXPECT_TRUE(s.take_sent().empty());
    s.event("Target.targetCreated", {{"targetInfo", {{"targetId", "P"}, {"type", "page"}}}});
    const Json attach = s.sent_one();
    EXPECT_EQ(attach["method"], "Target.attachToTarget");
    EXPECT_EQ(attach["params"], (Json{{"targetId", "P"}, {"flatten", true}}));
    EXPECT_FALSE(attach.contains("sessionId"));

    // A follow request is answered once the page's events are on.
    auto followed = s.request(follow("P"));
    s.reply(attach, {{"sessionId", "S"}});
    const Json enable = s.sent_one();
    EXPECT_EQ(enable["method"], "Page.enable");
    EXPECT_EQ(enable["sessionId"], "S");
    EXPECT_TRUE(followed->empty());
    s.reply(enable, Json::object());
    ASSERT_EQ(followed->size(), 1u);
    EXPECT_EQ(followed->front(), (Json{{"ok", true}, {"followed", true}, {"dialog", nullptr}}));
    s.pass(milliseconds(1000));  // the request's time limit passes: no second reply
    EXPECT_EQ(followed->size(), 1u);

    // Dialogs are told by the session they open on; others are not this page's.
    const Json prompt{{"type", "prompt"}, {"message", "Name?"}, {"defaultPrompt", "x"}};
    s.event("Page.javascriptDialogOpening", prompt, "S");
    s.event("Page.javascriptDialogClosed", {{"result", true}}, "OTHER");
    s.event("Page.javascriptDialogOpening", {{"type", "alert"}}, "OTHER");
    EXPECT_EQ(s.request(follow("P"))->at(0)["dialog"], prompt);
    s.event("Page.javascriptDialogClosed", {{"result", false}}, "S");
    EXPECT_EQ(s.request(follow("P"))->at(0)["dialog"], nullptr);
    EXPECT_TRUE(s.take_sent().empty());

    // A page that closes is forgotten; one that comes back is attached anew.
    s.event("Target.targetDestroyed", {{"targetId", "P"}});
    s.event("Page.javascriptDialogOpening", prompt, "S");
    EXPECT_TRUE(s.request(follow("P"))->empty());
    EXPECT_EQ(s.sent_one()["method"], "Target.attachToTarget");
}

TEST(DialogKeeper, AnswersOverTheSessionThatSawTheDialog) {
    Script s;
    s.page("P", "S");
    const Json alert{{"type", "alert"}, {"message", "Saved!"}};
    s.event("Page.javascriptDialogOpening", alert, "S");

    const struct {
        Json request;
        Json params;
    } cases[] = {
        {{{"op", "answer"}, {"target", "P"}, {"accept", true}, {"promptText", "héllo \"x\""}},
         {{"accept", true}, {"promptText", "héllo \"x\""}}},
        {{{"op", "answer"}, {"target", "P"}, {"accept", false}, {"promptText", ""}}, {{"accept", false}, {"promptText", ""}}},
        {{{"op", "answer"}, {"target", "P"}, {"accept", false}}, {{"accept", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.dump());
        s.event("Page.javascriptDialogOpening", alert, "S");
        auto answered = s.request(c.request);
        const Json sent = s.sent_one();
        EXPECT_EQ(sent["method"], "Page.handleJavaScriptDialog");
        EXPECT_EQ(sent["sessionId"], "S");
        EXPECT_EQ(sent["params"], c.params);
        EXPECT_TRUE(answered->empty());
        s.reply(sent, Json::object());
        ASSERT_EQ(answered->size(), 1u);
        EXPECT_EQ(answered->front(), (Json{{"ok", true}, {"dialog", alert}, {"result", Json::object()}}));
        // Answered means gone, before the browser's closing event arrives.
        EXPECT_EQ(s.request(follow("P"))->at(0)["dialog"], nullptr);
    }

    // The browser's refusal goes back as it came.
    auto refused = s.request({{"op", "answer"}, {"target", "P"}, {"accept", true}});
    s.refuse(s.sent_one(), -32602, "No dialog is showing");
    EXPECT_EQ(refused->at(0), (Json{{"ok", false},
                                    {"method", "Page.handleJavaScriptDialog"},
                                    {"error", {{"code", -32602}, {"message", "No dialog is showing"}}}}));

    // A browser that never answers: the request ends after the limit, and a
    // late reply changes nothing.
    auto silent = s.request({{"op", "answer"}, {"target", "P"}, {"accept", true}});
    const Json sent = s.sent_one();
    s.pass(KeeperCore::kAnswerLimit - milliseconds(1));
    EXPECT_TRUE(silent->empty());
    s.pass(milliseconds(1));
    ASSERT_EQ(silent->size(), 1u);
    EXPECT_EQ(silent->at(0),
              (Json{{"ok", false}, {"message", "Timed out waiting for CDP response to Page.handleJavaScriptDialog"}}));
    s.reply(sent, Json::object());
    EXPECT_EQ(silent->size(), 1u);
}

TEST(DialogKeeper, PagesItDoesNotFollowYet) {
    Script s;
    // A page the browser has not announced yet is attached on request.
    auto followed = s.request(follow("NEW"));
    const Json attach = s.sent_one();
    EXPECT_EQ(attach["params"]["targetId"], "NEW");
    s.reply(attach, {{"sessionId", "S1"}});
    // Its announcement that follows attaches nothing twice.
    s.event("Target.targetCreated", {{"targetInfo", {{"targetId", "NEW"}, {"type", "page"}}}});
    const Json enable = s.sent_one();
    EXPECT_EQ(enable["method"], "Page.enable");

    // A page blocked by a dialog opened before the keeper never turns its
    // events on: the request is answered after the limit, later ones at once.
    EXPECT_TRUE(followed->empty());
    s.pass(KeeperCore::kEnableLimit);
    ASSERT_EQ(followed->size(), 1u);
    EXPECT_EQ(followed->at(0), (Json{{"ok", true}, {"followed", true}, {"dialog", nullptr}}));
    EXPECT_EQ(s.request(follow("NEW"))->size(), 1u);
    s.reply(enable, Json::object());

    // A target the browser does not know: followed false, an answer fails with the browser's words.
    auto unknown = s.request(follow("GONE"));
    auto answer = s.request({{"op", "answer"}, {"target", "GONE"}, {"accept", true}});
    s.refuse(s.sent_one(), -32602, "No target with given id found");
    EXPECT_EQ(unknown->at(0), (Json{{"ok", true}, {"followed", false}, {"dialog", nullptr}}));
    EXPECT_EQ(answer->at(0), (Json{{"ok", false},
                                   {"method", "Target.attachToTarget"},
                                   {"error", {{"code", -32602}, {"message", "No target with given id found"}}}}));

    // A session the browser ends takes its page with it.
    s.event("Target.detachedFromTarget", {{"sessionId", "S1"}, {"targetId", "NEW"}});
    EXPECT_TRUE(s.request(follow("NEW"))->empty());
    EXPECT_EQ(s.sent_one()["method"], "Target.attachToTarget");
}

TEST(DialogKeeper, OddRequestsAndOlderBrowsers) {
    Script s;
    const struct {
        Json request;
        const char* message;
    } cases[] = {
        {{{"op", "follow"}}, "The request names no target"},
        {{{"op", "follow"}, {"target", 5}}, "The request names no target"},
        {{{"op", "answer"}, {"target", "P"}}, "Unsupported keeper request"},
        {{{"op", "answer"}, {"target", "P"}, {"accept", "yes"}}, "Unsupported keeper request"},
        {{{"op", "close"}, {"target", "P"}}, "Unsupported keeper request"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s.request(c.request)->at(0), (Json{{"ok", false}, {"message", c.message}})) << c.request.dump();
    }
    EXPECT_TRUE(s.take_sent().empty());

    // A browser that knows no target filter is asked again without one.
    s.core().start();
    s.refuse(s.sent_one(), -32602, "Invalid parameters");
    EXPECT_EQ(s.sent_one()["params"], (Json{{"discover", true}}));
}

TEST(DialogKeeper, TakesOnlyLinesWithTheSecret) {
    const std::string secret = new_keeper_secret();
    ASSERT_EQ(secret.size(), 64u);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(new_keeper_secret(), secret);

    const std::string body = R"({"op":"follow","target":"P"})";
    EXPECT_EQ(accepted_request(secret + " " + body, secret), Json::parse(body));
    std::string near = secret;
    near.back() = near.back() == '0' ? '1' : '0';
    for (const std::string& line : {near + " " + body, secret.substr(1) + " " + body, secret + "0 " + body,
                                    " " + body, body, std::string("GET / HTTP/1.1"), secret + " [1]",
                                    secret + " {", secret}) {
        EXPECT_FALSE(accepted_request(line, secret).has_value()) << line;
    }
    EXPECT_FALSE(accepted_request(" " + body, "").has_value());
    // The head read before anything else of a visitor: the secret and one space.
    EXPECT_TRUE(accepted_head(secret + " ", secret));
    for (const std::string& head : {near + " ", secret + "x", " " + secret, secret, std::string(65, 'x')}) {
        EXPECT_FALSE(accepted_head(head, secret)) << head;
    }
    EXPECT_FALSE(accepted_head(" ", ""));

    EXPECT_TRUE(secrets_equal("abc", "abc"));
    for (const char* other : {"abd", "ab", "abcd", ""}) EXPECT_FALSE(secrets_equal("abc", other)) << other;
}

TEST(DialogKeeper, RecordFileAndCommandLine) {
    KeeperRecord running;
    running.pid = 4242;
    running.port = 50123;
    running.secret = "s3";
    running.browser = "ws://127.0.0.1:9222/devtools/browser/x";
    KeeperRecord failed;
    failed.pid = 7;
    failed.error = "CDP port 9222 is not listening on 127.0.0.1";
    for (const KeeperRecord& r : {running, failed}) EXPECT_EQ(parse_keeper_record(keeper_record_text(r)), r);

    for (const char* text : {"", "{}", "[1]", R"({"pid":1,"port":0,"secret":"s","browser":"b"})",
                             R"({"pid":1,"port":70000,"secret":"s","browser":"b"})",
                             R"({"pid":-1,"port":80,"secret":"s","browser":"b"})",
                             R"({"pid":1,"port":80,"secret":"","browser":"b"})", R"({"pid":1,"port":80,"secret":"s"})",
                             R"({"pid":1,"pid":2,"port":80,"secret":"s","browser":"b"})"}) {
        EXPECT_FALSE(parse_keeper_record(text).has_value()) << text;
    }

    EXPECT_TRUE(is_dialog_keeper_call({"tovak", "--dialog-keeper", "9222"}));
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"tovak", "--dialog-keeper"}, {"tovak", "web", "--dialog-keeper", "9222"},
             {"tovak", "--dialog-keeper", "9222", "x"}, {"tovak", "--json", "--dialog-keeper", "9222"}}) {
        EXPECT_FALSE(is_dialog_keeper_call(args)) << args.size();
    }
    EXPECT_EQ(run_dialog_keeper({"tovak", "--dialog-keeper", "nine"}), 2);
    EXPECT_EQ(run_dialog_keeper({"tovak", "--dialog-keeper", "0"}), 2);
}

}  // namespace
}  // namespace tovak::web
