// Grammar of the web, mobile, route and resume words: command lines run through
// the real pipeline (global options moved to the front, parse, extraction).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grammar_util.h"

// Expected values name only the fields a case sets; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tovak {
namespace {

using cli::ArgErrorKind;
using cli::MobileCommand;
using cli::ResumeCommand;
using cli::RouteCommand;
using cli::WebCommand;
using test::command_of;
using test::joined;
using test::parse_line;
using Words = std::vector<std::string>;

template <class Group>
struct ValueCase {
    Words line;
    Group expected;
};

template <class Group>
void expect_values(const std::vector<ValueCase<Group>>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.line));
        auto o = parse_line(c.line);
        ASSERT_FALSE(o.error) << o.error->rendered;
        ASSERT_TRUE(o.cli->command);
        EXPECT_TRUE(command_of<Group>(o) == c.expected);
    }
}

struct ErrorCase {
    Words line;
    ArgErrorKind kind;
};

void expect_errors(const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.line));
        auto o = parse_line(c.line);
        ASSERT_TRUE(o.error) << "parsed without error";
        EXPECT_EQ(o.error->kind, c.kind) << o.error->rendered;
        EXPECT_EQ(o.error->exit_code(), 2);
    }
}

// ---------------------------------------------------------------- web

WebCommand::Tree default_tree() {
    WebCommand::Tree t;
    t.max = 300;
    return t;
}

WebCommand::Click default_click() {
    WebCommand::Click c;
    c.button = "left";
    c.method = "auto";
    return c;
}

WebCommand::Wait default_wait() {
    WebCommand::Wait w;
    w.timeout_ms = 15000;
    w.interval_ms = 200;
    return w;
}

WebCommand::Stream default_stream() {
    WebCommand::Stream s;
    s.bind = "127.0.0.1";
    s.port = 18910;
    s.fps = 10;
    s.quality = 65;
    return s;
}

TEST(WebGrammar, LifecycleCommands) {
    WebCommand::Launch full;
    full.url = "about:blank";
    full.port = 9222;
    full.headless = true;
    full.visible = true;
    full.browser = "my chrome";
    full.profile_dir = "C:\\Profiles\\agent one";
    full.no_sandbox = true;
    WebCommand::Visible visible_on;
    visible_on.mode = "ON";
    visible_on.port = 9222;
    WebCommand::Show show;
    show.port = 9222;
    expect_values<WebCommand>({
        {{"web", "launch"}, {WebCommand::Launch{}}},
        {{"web", "launch", "--headless", "--visible", "--browser", "my chrome", "--profile-dir",
          "C:\\Profiles\\agent one", "--no-sandbox", "--port", "9222", "--url", "about:blank"},
         {full}},
        {{"web", "show", "--port", "9222"}, {show}},
        {{"web", "hide"}, {WebCommand::Hide{}}},
        {{"web", "visible"}, {WebCommand::Visible{.mode = "toggle"}}},
        {{"web", "visible", "status"}, {WebCommand::Visible{.mode = "status"}}},
        {{"web", "visible", "ON", "--port", "9222"}, {visible_on}},
        {{"web", "visible", "--port", "9222", "ON"}, {visible_on}},
        {{"web", "visible", "sideways"}, {WebCommand::Visible{.mode = "sideways"}}},
        {{"web", "status"}, {WebCommand::Status{}}},
        {{"browser", "status"}, {WebCommand::Status{}}},
        {{"web", "tabs", "--port", "0"}, {WebCommand::Tabs{0}}},
        {{"browser", "tabs", "--port", "65535"}, {WebCommand::Tabs{65535}}},
    });
}

TEST(WebGrammar, NavigationCommands) {
    WebCommand::Open open;
    open.url = "https://example.com/a b";
    open.new_tab = true;
    open.no_wait = true;
    WebCommand::Tree tree = default_tree();
    tree.all = true;
    tree.max = 0;
    tree.window = "Chrome";
    WebCommand::Reload reload;
    reload.tab = "Inbox";
    reload.ignore_cache = true;
    WebCommand::Text text;
    text.selector = "main";
    text.no_fallback = true;
    expect_values<WebCommand>({
        {{"web", "open", "https://example.com/a b", "--new-tab", "--no-wait"}, {open}},
        {{"web", "open", "--new-tab", "--no-wait", "https://example.com/a b"}, {open}},
        {{"web", "back"}, {WebCommand::Back{}}},
        {{"web", "forward", "--port", "9333", "--tab", "docs"}, {WebCommand::Forward{9333, "docs"}}},
        {{"web", "reload", "--ignore-cache", "--tab", "Inbox"}, {reload}},
        {{"web", "close-tab"}, {WebCommand::CloseTab{}}},
        {{"web", "tree"}, {default_tree()}},
        {{"web", "snapshot"}, {default_tree()}},
        {{"web", "tree", "-a", "--max", "0", "-w", "Chrome"}, {tree}},
        {{"web", "text", "--selector", "main", "--no-fallback"}, {text}},
        {{"web", "text"}, {WebCommand::Text{}}},
        {{"web", "find"}, {WebCommand::Find{}}},
        {{"web", "find", "--role", "button", "--text", "Save"}, {WebCommand::Find{.text = "Save", .role = "button"}}},
    });
}

TEST(WebGrammar, InteractionCommands) {
    WebCommand::Click by_text = default_click();
    by_text.text = "OK";
    by_text.index = 2;
    WebCommand::Click by_ref = default_click();
    by_ref.target = "@w5";
    by_ref.window = "Chrome";
    WebCommand::Click plus_index = default_click();
    plus_index.target = "@w5";
    plus_index.index = 3;
    plus_index.double_ = true;
    plus_index.button = "right";
    plus_index.method = "os";
    WebCommand::Type text_only;
    text_only.target_or_text = "hello";
    text_only.method = "auto";
    WebCommand::Type into_ref = text_only;
    into_ref.target_or_text = "@w3";
    into_ref.text_arg = "hello";
    into_ref.clear = true;
    into_ref.enter = true;
    WebCommand::Select select;
    select.target = "@w4";
    select.value = "pro";
    WebCommand::Scroll scroll;
    scroll.direction = "down";
    scroll.amount = 500;
    WebCommand::Scroll up = scroll;
    up.direction = "up";
    up.amount = -300;
    WebCommand::Scroll min = scroll;
    min.amount = -2147483648;
    expect_values<WebCommand>({
        {{"web", "click"}, {default_click()}},
        {{"web", "click", "--text", "OK", "--index", "2"}, {by_text}},
        {{"web", "click", "@w5", "-w", "Chrome"}, {by_ref}},
        {{"web", "click", "@w5", "--window", "Chrome"}, {by_ref}},
        {{"web", "click", "@w5", "--index", "+3", "--double", "--button", "right", "--method", "os"}, {plus_index}},
        {{"web", "type", "hello"}, {text_only}},
        {{"web", "type", "@w3", "hello", "--clear", "--enter"}, {into_ref}},
        {{"web", "select", "@w4", "--value", "pro"}, {select}},
        {{"web", "scroll"}, {scroll}},
        {{"web", "scroll", "up", "--amount=-300"}, {up}},
        {{"web", "scroll", "--amount=-2147483648"}, {min}},
    });
}

TEST(WebGrammar, ScriptDialogScreenshotWaitBatchCommands) {
    WebCommand::Screenshot shot;
    shot.output = "shot.png";
    shot.full_page = true;
    WebCommand::Wait waited = default_wait();
    waited.text = "Done";
    WebCommand::Wait gone = default_wait();
    gone.selector = ".spinner";
    gone.gone = true;
    gone.timeout_ms = 500;
    gone.interval_ms = 50;
    WebCommand::Wait plus = default_wait();
    plus.timeout_ms = 500;
    WebCommand::Wait extremes = default_wait();
    extremes.timeout_ms = 18446744073709551615ULL;
    extremes.interval_ms = 0;
    const std::string steps = R"([{"action":"open","url":"https://example.com"},{"action":"tree"}])";
    expect_values<WebCommand>({
        {{"web", "eval", "document.title"}, {WebCommand::Eval{.expression = "document.title"}}},
        {{"web", "eval", "1 + 2"}, {WebCommand::Eval{.expression = "1 + 2"}}},
        {{"web", "eval", "--", "-1"}, {WebCommand::Eval{.expression = "-1"}}},
        {{"web", "dialog", "accept"}, {WebCommand::Dialog{.action = "accept"}}},
        {{"web", "dialog", "dismiss", "--text", "no thanks"}, {WebCommand::Dialog{.action = "dismiss", .text = "no thanks"}}},
        {{"web", "dialog", "maybe"}, {WebCommand::Dialog{.action = "maybe"}}},
        {{"web", "screenshot"}, {WebCommand::Screenshot{}}},
        {{"web", "screenshot", "-o", "shot.png", "--full-page"}, {shot}},
        {{"web", "screenshot", "--output", "shot.png", "--full-page"}, {shot}},
        {{"web", "wait", "--text", "Done"}, {waited}},
        {{"web", "wait", "--selector", ".spinner", "--gone", "--timeout-ms", "500", "--interval-ms", "50"}, {gone}},
        {{"web", "wait", "--timeout-ms=+500"}, {plus}},
        {{"web", "wait", "--timeout-ms", "18446744073709551615", "--interval-ms", "0"}, {extremes}},
        {{"web", "wait"}, {default_wait()}},
        {{"web", "batch", "--steps", steps}, {WebCommand::Batch{.steps = steps}}},
        {{"web", "batch", "--steps", "not json"}, {WebCommand::Batch{.steps = "not json"}}},
    });
}

TEST(WebGrammar, UploadTakesSeveralPathsPerOccurrenceInOrder) {
    auto files = [](Words f, std::optional<std::string> target = {}) {
        WebCommand::Upload u;
        u.files = std::move(f);
        u.target = std::move(target);
        return WebCommand{u};
    };
    expect_values<WebCommand>({
        {{"web", "upload"}, files({})},
        {{"web", "upload", "-f", "a.txt", "b c.txt"}, files({"a.txt", "b c.txt"})},
        {{"web", "upload", "-f", "a.txt", "-f", "b c.txt"}, files({"a.txt", "b c.txt"})},
        {{"web", "upload", "--files", "a.txt,b.txt"}, files({"a.txt,b.txt"})},
        {{"web", "upload", "--files", "a", "b", "--target", "@w2", "-f", "c"}, files({"a", "b", "c"}, "@w2")},
        {{"web", "upload", "--target", "#f", "--files", "a", "b"}, files({"a", "b"}, "#f")},
        {{"web", "upload", "--files=a", "b", "-fc", "d"}, files({"a", "b", "c", "d"})},
    });
}

TEST(WebGrammar, StreamSeparatesViewerPortFromDevToolsPort) {
    WebCommand::Stream cdp = default_stream();
    cdp.cdp_port = 9333;
    WebCommand::Stream both = default_stream();
    both.cdp_port = 9222;
    WebCommand::Stream viewer = default_stream();
    viewer.port = 9222;
    WebCommand::Stream limits = default_stream();
    limits.fps = 0;
    limits.quality = 255;
    WebCommand::Stream open = default_stream();
    open.token = "secret";
    open.no_auth = true;
    open.tab = "Inbox";
    open.bind = "0.0.0.0";
    expect_values<WebCommand>({
        {{"web", "stream"}, {default_stream()}},
        {{"browser", "stream"}, {default_stream()}},
        {{"web", "stream", "--cdp-port", "9333"}, {cdp}},
        {{"web", "stream", "--cdp-port", "9222", "--port", "18910"}, {both}},
        {{"web", "stream", "--port", "9222"}, {viewer}},
        {{"web", "stream", "--fps", "0", "--quality", "255"}, {limits}},
        {{"web", "stream", "--no-auth", "--token", "secret", "--tab", "Inbox", "--bind", "0.0.0.0"}, {open}},
    });
}

TEST(WebGrammar, ArgumentErrors) {
    expect_errors({
        {{"web"}, ArgErrorKind::DisplayHelpOnMissingArgumentOrSubcommand},
        {{"browser"}, ArgErrorKind::DisplayHelpOnMissingArgumentOrSubcommand},
        {{"web", "frobnicate"}, ArgErrorKind::InvalidSubcommand},
        // Values out of their type's range or form.
        {{"web", "tabs", "--port", "70000"}, ArgErrorKind::ValueValidation},
        {{"web", "click", "@w5", "--index=-1"}, ArgErrorKind::ValueValidation},
        {{"web", "scroll", "--amount", "2147483648"}, ArgErrorKind::ValueValidation},
        {{"web", "wait", "--timeout-ms=-5"}, ArgErrorKind::ValueValidation},
        {{"web", "wait", "--timeout-ms", "1.5"}, ArgErrorKind::ValueValidation},
        {{"web", "wait", "--timeout-ms", "18446744073709551616"}, ArgErrorKind::ValueValidation},
        {{"web", "tree", "--max", "-1"}, ArgErrorKind::InvalidValue},
        {{"web", "stream", "--fps", "256"}, ArgErrorKind::ValueValidation},
        {{"web", "stream", "--cdp-port", "65536"}, ArgErrorKind::ValueValidation},
        // A hyphen-led word is an option, not a value, unless written with `=` or after `--`.
        {{"web", "scroll", "up", "--amount", "-300"}, ArgErrorKind::InvalidValue},
        {{"web", "stream", "--quality", "-1"}, ArgErrorKind::InvalidValue},
        {{"web", "eval", "-1"}, ArgErrorKind::UnknownArgument},
        // Missing required arguments.
        {{"web", "open"}, ArgErrorKind::MissingRequiredArgument},
        {{"web", "type"}, ArgErrorKind::MissingRequiredArgument},
        {{"web", "select", "@w4"}, ArgErrorKind::MissingRequiredArgument},
        {{"web", "select", "--value", "pro"}, ArgErrorKind::MissingRequiredArgument},
        {{"web", "eval"}, ArgErrorKind::MissingRequiredArgument},
        {{"web", "dialog"}, ArgErrorKind::MissingRequiredArgument},
        {{"web", "batch"}, ArgErrorKind::MissingRequiredArgument},
        {{"web", "upload", "-f"}, ArgErrorKind::InvalidValue},
        {{"web", "upload", "--files", "--target", "x"}, ArgErrorKind::InvalidValue},
        // Arguments the subcommand does not define.
        {{"web", "open", "https://a", "-w", "Chrome"}, ArgErrorKind::UnknownArgument},
        {{"web", "open", "https://a", "https://b"}, ArgErrorKind::UnknownArgument},
        {{"web", "find", "--no-fallback"}, ArgErrorKind::UnknownArgument},
        {{"web", "hide", "--url", "about:blank"}, ArgErrorKind::UnknownArgument},
        {{"web", "show", "--headless"}, ArgErrorKind::UnknownArgument},
        {{"web", "status", "--tab", "1"}, ArgErrorKind::UnknownArgument},
        {{"web", "tabs", "-w", "Chrome"}, ArgErrorKind::UnknownArgument},
        {{"web", "visible", "on", "off"}, ArgErrorKind::UnknownArgument},
        {{"web", "launch", "--headless", "yes"}, ArgErrorKind::UnknownArgument},
        {{"web", "type", "a", "b", "c"}, ArgErrorKind::UnknownArgument},
        {{"web", "select", "@w4", "--value", "pro", "--no-fallback"}, ArgErrorKind::UnknownArgument},
        {{"web", "eval", "1", "+", "2"}, ArgErrorKind::UnknownArgument},
        {{"web", "eval", "x", "--no-fallback"}, ArgErrorKind::UnknownArgument},
        {{"web", "dialog", "accept", "-w", "x"}, ArgErrorKind::UnknownArgument},
        {{"web", "screenshot", "extra"}, ArgErrorKind::UnknownArgument},
        {{"web", "upload", "--window", "x"}, ArgErrorKind::UnknownArgument},
        {{"web", "upload", "-f", "a", "--", "-b"}, ArgErrorKind::UnknownArgument},
        {{"web", "batch", "[]"}, ArgErrorKind::UnknownArgument},
        {{"web", "stream", "--window", "x"}, ArgErrorKind::UnknownArgument},
        {{"web", "stream", "--no-fallback"}, ArgErrorKind::UnknownArgument},
        {{"web", "stream", "extra"}, ArgErrorKind::UnknownArgument},
        // Repeated options and values on switches.
        {{"web", "launch", "--port", "9222", "--port", "9333"}, ArgErrorKind::ArgumentConflict},
        {{"web", "launch", "--headless", "--headless"}, ArgErrorKind::ArgumentConflict},
        {{"web", "stream", "--token", "a", "--token", "b"}, ArgErrorKind::ArgumentConflict},
        {{"web", "launch", "--headless=yes"}, ArgErrorKind::TooManyValues},
        {{"web", "screenshot", "--full-page=true"}, ArgErrorKind::TooManyValues},
        {{"web", "click", "--double=true"}, ArgErrorKind::TooManyValues},
        {{"web", "stream", "--no-auth=true"}, ArgErrorKind::TooManyValues},
        // A path must not be empty.
        {{"web", "screenshot", "-o", ""}, ArgErrorKind::EmptyValue},
        {{"web", "launch", "--profile-dir="}, ArgErrorKind::EmptyValue},
    });
}

TEST(WebGrammar, EveryPortTakingSubcommandChecksTheRange) {
    const std::vector<Words> bases = {
        {"launch"}, {"show"}, {"hide"}, {"visible"}, {"status"}, {"tabs"}, {"open", "u"}, {"back"},
        {"forward"}, {"reload"}, {"close-tab"}, {"tree"}, {"text"}, {"find"}, {"click"}, {"type", "t"},
        {"select", "s", "--value", "v"}, {"scroll"}, {"eval", "e"}, {"dialog", "accept"}, {"screenshot"},
        {"wait"}, {"upload"}, {"batch", "--steps", "[]"}, {"stream"}};
    for (const auto& base : bases) {
        for (const char* port : {"0", "65535", "65536"}) {
            Words line{"web"};
            line.insert(line.end(), base.begin(), base.end());
            line.push_back("--port");
            line.push_back(port);
            SCOPED_TRACE(joined(line));
            auto o = parse_line(line);
            EXPECT_EQ(o.error.has_value(), std::string(port) == "65536");
        }
    }
}

TEST(WebGrammar, HelpListsSubcommandsInOrderWithoutTheHiddenAlias) {
    auto o = parse_line({"web", "--help"});
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->kind, ArgErrorKind::DisplayHelp);
    const std::string& help = o.error->rendered;
    EXPECT_EQ(help.find("snapshot"), std::string::npos);
    size_t last = 0;
    for (const char* word : {"launch", "show", "hide", "visible", "status", "tabs", "open", "back", "forward",
                             "reload", "close-tab", "tree", "text", "find", "click", "type", "select", "scroll",
                             "eval", "dialog", "screenshot", "wait", "upload", "batch", "stream"}) {
        size_t at = help.find(std::string("\n  ") + word + " ");
        ASSERT_NE(at, std::string::npos) << word;
        EXPECT_GT(at, last) << word;
        last = at;
    }
    auto shot = parse_line({"web", "wait", "--help"});
    ASSERT_TRUE(shot.error);
    EXPECT_NE(shot.error->rendered.find("[default: 15000]"), std::string::npos);
    EXPECT_NE(shot.error->rendered.find("[default: 200]"), std::string::npos);
}

// ---------------------------------------------------------------- mobile

TEST(MobileGrammar, Values) {
    MobileCommand::Connect connect;
    connect.address = "192.168.0.15:5555";
    connect.pair_code = "012345";
    connect.pair_address = "192.168.0.15:37000";
    MobileCommand::Swipe swipe{10, 20, 30, 40, 300, {}};
    MobileCommand::Swipe negative{-5, 10, -20, 30, 300, {}};
    MobileCommand::Swipe timed{1, 2, 3, 4, 50, "R58M"};
    MobileCommand::Type typed;
    typed.text = "hello world";
    typed.enter = true;
    typed.clear = true;
    MobileCommand::Type targeted;
    targeted.text = "hi";
    targeted.target = "@m2";
    targeted.clear = true;
    MobileCommand::Ocr ocr;
    ocr.scroll_all = true;
    ocr.max_scrolls = 20;
    MobileCommand::Ocr ocr_lang;
    ocr_lang.lang = "ko-KR";
    ocr_lang.max_scrolls = 5;
    ocr_lang.serial = "emulator-5554";
    const std::string steps = R"([{"action":"tap","target":"@m1"}])";
    expect_values<MobileCommand>({
        {{"mobile", "devices"}, {MobileCommand::Devices{}}},
        {{"android", "devices"}, {MobileCommand::Devices{}}},
        {{"phone", "devices"}, {MobileCommand::Devices{}}},
        {{"mobile", "connect", "192.168.0.15:5555"}, {MobileCommand::Connect{.address = "192.168.0.15:5555"}}},
        {{"mobile", "connect", "--pair-code", "012345", "192.168.0.15:5555", "--pair-address", "192.168.0.15:37000"},
         {connect}},
        {{"mobile", "wifi"}, {MobileCommand::Wifi{.port = 5555}}},
        {{"mobile", "wifi", "--port", "65535", "-s", "R58M"}, {MobileCommand::Wifi{65535, "R58M"}}},
        {{"mobile", "ui"}, {MobileCommand::Ui{.max_elements = 150}}},
        {{"mobile", "ui", "-i"}, {MobileCommand::Ui{.interactive = true, .max_elements = 150}}},
        {{"mobile", "ui", "--max-elements", "0", "--serial", "X"}, {MobileCommand::Ui{false, 0, "X"}}},
        {{"mobile", "tap", "540,1200"}, {MobileCommand::Tap{.target = "540,1200"}}},
        {{"mobile", "click", "@m5"}, {MobileCommand::Tap{.target = "@m5"}}},
        {{"phone", "click", "-s", "R58M", "Settings"}, {MobileCommand::Tap{"Settings", "R58M"}}},
        {{"mobile", "swipe", "10", "20", "30", "40"}, {swipe}},
        {{"mobile", "swipe", "--", "-5", "10", "-20", "30"}, {negative}},
        {{"mobile", "swipe", "-s", "R58M", "1", "2", "3", "4", "--duration-ms", "+50"}, {timed}},
        {{"mobile", "scroll", "sideways"}, {MobileCommand::Scroll{.direction = "sideways"}}},
        {{"mobile", "type", "hello world", "--clear", "--enter"}, {typed}},
        {{"mobile", "type", "--clear", "--target", "@m2", "hi"}, {targeted}},
        {{"mobile", "key", "HOME"}, {MobileCommand::Key{.key = "HOME"}}},
        {{"mobile", "screen"}, {MobileCommand::Screen{}}},
        {{"mobile", "screen", "-o", "shots/phone.png"}, {MobileCommand::Screen{.output = "shots/phone.png"}}},
        {{"mobile", "ocr", "--scroll-all"}, {ocr}},
        {{"mobile", "ocr", "--lang", "ko-KR", "--max-scrolls", "5", "-s", "emulator-5554"}, {ocr_lang}},
        {{"mobile", "batch", "--steps", steps}, {MobileCommand::Batch{.steps = steps}}},
        {{"mobile", "app", "list"}, {MobileCommand::App{.action = "list"}}},
        {{"mobile", "app", "stop", "com.example.app", "--all", "-s", "S1"},
         {MobileCommand::App{"stop", "com.example.app", true, "S1"}}},
        {{"mobile", "notifications"}, {MobileCommand::Notifications{.limit = 20}}},
        {{"mobile", "notifications", "--limit", "3"}, {MobileCommand::Notifications{.limit = 3}}},
        {{"mobile", "open-notification", "OTP"}, {MobileCommand::OpenNotification{.query = "OTP"}}},
        {{"mobile", "notif-open", "OTP"}, {MobileCommand::OpenNotification{.query = "OTP"}}},
    });
}

TEST(MobileGrammar, ArgumentErrors) {
    expect_errors({
        {{"mobile"}, ArgErrorKind::DisplayHelpOnMissingArgumentOrSubcommand},
        {{"android"}, ArgErrorKind::DisplayHelpOnMissingArgumentOrSubcommand},
        {{"mobile", "devices", "-s", "X"}, ArgErrorKind::UnknownArgument},
        {{"mobile", "connect", "1.2.3.4:5555", "--serial", "X"}, ArgErrorKind::UnknownArgument},
        {{"mobile", "connect"}, ArgErrorKind::MissingRequiredArgument},
        {{"mobile", "wifi", "--port", "65536"}, ArgErrorKind::ValueValidation},
        {{"mobile", "ui", "-i", "-i"}, ArgErrorKind::ArgumentConflict},
        {{"mobile", "ui", "--max-elements", "many"}, ArgErrorKind::ValueValidation},
        {{"mobile", "tap"}, ArgErrorKind::MissingRequiredArgument},
        {{"mobile", "swipe", "-5", "10", "20", "30"}, ArgErrorKind::UnknownArgument},
        {{"mobile", "swipe", "1", "2", "3", "4", "5"}, ArgErrorKind::UnknownArgument},
        {{"mobile", "swipe", "1", "2", "3"}, ArgErrorKind::MissingRequiredArgument},
        {{"mobile", "swipe", "1", "2", "3", "2147483648"}, ArgErrorKind::ValueValidation},
        {{"mobile", "swipe", "1", "2", "3", "4", "--duration-ms", "4294967296"}, ArgErrorKind::ValueValidation},
        {{"mobile", "type", "two", "words"}, ArgErrorKind::UnknownArgument},
        {{"mobile", "type", "x", "--enter=yes"}, ArgErrorKind::TooManyValues},
        {{"mobile", "app"}, ArgErrorKind::MissingRequiredArgument},
        {{"mobile", "batch"}, ArgErrorKind::MissingRequiredArgument},
        {{"mobile", "screen", "-o", ""}, ArgErrorKind::EmptyValue},
        {{"mobile", "key", "home", "--serial", "a", "-s", "b"}, ArgErrorKind::ArgumentConflict},
    });
}

// ---------------------------------------------------------------- route

TEST(RouteGrammar, Values) {
    const std::string goal = "log in to example.com and open billing";
    RouteCommand::Plan plan;
    plan.goal = goal;
    RouteCommand::Plan followed = plan;
    followed.follow = {"Sign in", "Billing"};
    followed.submit = true;
    followed.url = "https://example.com";
    RouteCommand::Run run;
    run.goal = goal;
    run.user_env = "EX_USER";
    run.pass_env = "EX_PASS";
    run.submit = true;
    RouteCommand::Run literal;
    literal.goal = goal;
    literal.user = "kim";
    literal.pass = "-secret";
    literal.port = 65535;
    literal.visible = true;
    literal.show_on_checkpoint = true;
    literal.prefetch = true;
    literal.prefetch_urls = {"https://a.example", "https://b.example"};
    RouteCommand::Prefetch prefetch;
    prefetch.goal = goal;
    prefetch.port = 0;
    prefetch.prefetch_plan = "not json";
    prefetch.light_cmd = "agent -p";
    prefetch.follow = {"Docs"};
    expect_values<RouteCommand>({
        {{"route", "plan", goal}, {plan}},
        {{"task", "plan", goal}, {plan}},
        {{"route", "plan", "--follow", "Sign in", goal, "--submit", "--follow", "Billing", "--url",
          "https://example.com"},
         {followed}},
        {{"route", "run", goal, "--user-env", "EX_USER", "--pass-env", "EX_PASS", "--submit"}, {run}},
        {{"route", "run", goal, "--user", "kim", "--pass=-secret", "--port", "65535", "--visible",
          "--show-on-checkpoint", "--prefetch", "--prefetch-url", "https://a.example", "--prefetch-url",
          "https://b.example"},
         {literal}},
        {{"task", "prefetch", goal, "--port", "0", "--prefetch-plan", "not json", "--light-cmd", "agent -p",
          "--follow", "Docs"},
         {prefetch}},
    });
}

TEST(RouteGrammar, ArgumentErrors) {
    expect_errors({
        {{"route"}, ArgErrorKind::DisplayHelpOnMissingArgumentOrSubcommand},
        {{"task"}, ArgErrorKind::DisplayHelpOnMissingArgumentOrSubcommand},
        {{"route", "plan"}, ArgErrorKind::MissingRequiredArgument},
        {{"route", "plan", "two", "words"}, ArgErrorKind::UnknownArgument},
        {{"route", "plan", "g", "--port", "9222"}, ArgErrorKind::UnknownArgument},
        {{"route", "prefetch", "g", "--submit"}, ArgErrorKind::UnknownArgument},
        {{"route", "prefetch", "g", "--user", "x"}, ArgErrorKind::UnknownArgument},
        {{"route", "run", "g", "--prefetch-urls", "a"}, ArgErrorKind::UnknownArgument},
        {{"route", "run", "g", "--follow", "a", "b"}, ArgErrorKind::UnknownArgument},
        {{"route", "run", "g", "--follow"}, ArgErrorKind::InvalidValue},
        {{"route", "run", "g", "--pass", "-secret"}, ArgErrorKind::InvalidValue},
        {{"route", "run", "g", "--port", "65536"}, ArgErrorKind::ValueValidation},
        {{"route", "run", "g", "--url", "a", "--url", "b"}, ArgErrorKind::ArgumentConflict},
        {{"route", "run", "g", "--submit", "--submit"}, ArgErrorKind::ArgumentConflict},
    });
}

// ---------------------------------------------------------------- resume

TEST(ResumeGrammar, Values) {
    ResumeCommand::Autologon both;
    both.enable = true;
    both.disable = true;
    ResumeCommand::Autologon empty_user;
    empty_user.enable = true;
    empty_user.username = "";
    ResumeCommand::Autologon full;
    full.enable = true;
    full.username = "alice";
    full.password = "p w";
    full.domain = "WORK";
    full.skip_lockscreen = true;
    ResumeCommand::Add empty_model;
    empty_model.model = "";
    ResumeCommand::Add agent;
    agent.agent = "claude";
    agent.prompt = "continue the migration";
    agent.cwd = "C:\\work dir\\";
    agent.effort = "high";
    agent.conversation_id = "c-1";
    agent.continue_last = true;
    agent.note = "after update";
    ResumeCommand::Add command;
    command.command = "cmd /c echo done";
    expect_values<ResumeCommand>({
        {{"resume", "autologon"}, {ResumeCommand::Autologon{}}},
        {{"resume", "autologon", "--enable", "--disable"}, {both}},
        {{"resume", "autologon", "--enable", "--username", ""}, {empty_user}},
        {{"resume", "autologon", "--skip-lockscreen", "--domain", "WORK", "--password", "p w", "--username",
          "alice", "--enable"},
         {full}},
        {{"resume", "register-boot"}, {ResumeCommand::RegisterBoot{}}},
        {{"resume", "add"}, {ResumeCommand::Add{}}},
        {{"resume", "add", "--model", ""}, {empty_model}},
        {{"resume", "add", "--agent", "claude", "--prompt", "continue the migration", "--cwd", "C:\\work dir\\",
          "--effort", "high", "--conversation-id", "c-1", "--continue-last", "--note", "after update"},
         {agent}},
        {{"resume", "add", "--command", "cmd /c echo done"}, {command}},
        {{"resume", "list"}, {ResumeCommand::List{}}},
        {{"resume", "cancel", "Task-1aB"}, {ResumeCommand::Cancel{"Task-1aB"}}},
        {{"resume", "clear"}, {ResumeCommand::Clear{false}}},
        {{"resume", "clear", "--all"}, {ResumeCommand::Clear{true}}},
        {{"resume", "run-pending"}, {ResumeCommand::RunPending{}}},
        {{"resume", "boot-run"}, {ResumeCommand::BootRun{}}},
        {{"resume", "reboot"}, {ResumeCommand::Reboot{3, false}}},
        {{"resume", "reboot", "--delay-sec", "0"}, {ResumeCommand::Reboot{0, false}}},
        {{"resume", "reboot", "--delay-sec", "4294967295", "--dry-run"}, {ResumeCommand::Reboot{4294967295u, true}}},
    });
}

TEST(ResumeGrammar, ArgumentErrors) {
    expect_errors({
        {{"resume"}, ArgErrorKind::DisplayHelpOnMissingArgumentOrSubcommand},
        {{"resume", "reboot", "--delay-sec", "4294967296"}, ArgErrorKind::ValueValidation},
        {{"resume", "reboot", "--delay-sec", "1.5"}, ArgErrorKind::ValueValidation},
        {{"resume", "reboot", "--delay-sec", "abc"}, ArgErrorKind::ValueValidation},
        {{"resume", "cancel"}, ArgErrorKind::MissingRequiredArgument},
        {{"resume", "cancel", "a", "b"}, ArgErrorKind::UnknownArgument},
        {{"resume", "register-boot", "--storage-dir", "D:\\x"}, ArgErrorKind::UnknownArgument},
        {{"resume", "run-pending", "--storage-dir", "D:\\x"}, ArgErrorKind::UnknownArgument},
        {{"resume", "list", "x"}, ArgErrorKind::UnknownArgument},
        {{"resume", "boot-run", "--all"}, ArgErrorKind::UnknownArgument},
        {{"resume", "clear", "--all", "--all"}, ArgErrorKind::ArgumentConflict},
        {{"resume", "add", "--note", "a", "--note", "b"}, ArgErrorKind::ArgumentConflict},
        {{"resume", "autologon", "--enable=yes"}, ArgErrorKind::TooManyValues},
        {{"resume", "autologon", "--password"}, ArgErrorKind::InvalidValue},
        {{"resume", "boot-run", "--storage-dir"}, ArgErrorKind::InvalidValue},
    });
}

// Windows' rule for splitting a command line into arguments (as the CRT and
// CommandLineToArgvW apply it): 2n backslashes before a quote give n and toggle
// quoting; 2n+1 give n and a literal quote; other backslashes are literal.
Words split_windows_command_line(const std::string& line) {
    Words out;
    size_t i = 0;
    // The program name: up to the closing quote or the first blank, no escapes.
    std::string prog;
    if (i < line.size() && line[i] == '"') {
        for (++i; i < line.size() && line[i] != '"'; ++i) prog += line[i];
        ++i;
    } else {
        for (; i < line.size() && line[i] != ' ' && line[i] != '\t'; ++i) prog += line[i];
    }
    out.push_back(prog);
    while (true) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            size_t slashes = 0;
            while (i < line.size() && line[i] == '\\') ++slashes, ++i;
            if (i < line.size() && line[i] == '"') {
                arg += std::string(slashes / 2, '\\');
                if (slashes % 2 == 1) {
                    arg += '"';
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg += std::string(slashes, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
            }
        }
        out.push_back(arg);
    }
    return out;
}

TEST(ResumeGrammar, SplitterFollowsWindowsRules) {
    EXPECT_EQ(split_windows_command_line(R"("C:\Program Files\t.exe" a "b c" d\\"e f" g\"h)"),
              (Words{R"(C:\Program Files\t.exe)", "a", "b c", R"(d\e f)", R"(g"h)"}));
    EXPECT_EQ(split_windows_command_line(R"(t.exe --dir "D:\x\" --json)"), (Words{"t.exe", "--dir", R"(D:\x" --json)"}));
}

// The logon task runs `<program> resume boot-run --storage-dir "<folder>" --json`.
TEST(ResumeGrammar, BootRunTaskLineParsesWithAwkwardFolders) {
    struct Case {
        std::string folder;   // the storage root as the task writes it between quotes
        std::string expected;  // the folder the boot run must use
        bool json;             // whether the global --json survives the split
    };
    const std::vector<Case> cases = {
        {R"(D:\AgentData)", R"(D:\AgentData)", true},
        {R"(C:\Users\Kim Lee\.quillon)", R"(C:\Users\Kim Lee\.quillon)", true},
        {R"(\\?\C:\Users\Kim Lee\.quillon)", R"(\\?\C:\Users\Kim Lee\.quillon)", true},
        {R"(\\server\share\agent data)", R"(\\server\share\agent data)", true},
        {R"(C:\Users\O'Brien\-data)", R"(C:\Users\O'Brien\-data)", true},
        // A trailing backslash escapes the closing quote when the line is split;
        // the folder is still recovered whole.
        {R"(D:\)", R"(D:\)", false},
        {R"(\\?\D:\)", R"(\\?\D:\)", false},
        {R"(C:\Users\Kim Lee\agent data\)", R"(C:\Users\Kim Lee\agent data\)", false},
        // The same folder with its trailing backslash doubled, as quoting rules ask.
        {R"(C:\Users\Kim Lee\agent data\\)", R"(C:\Users\Kim Lee\agent data\)", true},
    };
    for (const auto& c : cases) {
        std::string line = R"("C:\Program Files\tovak\tovak.exe" resume boot-run --storage-dir ")" + c.folder +
                           R"(" --json)";
        SCOPED_TRACE(line);
        Words argv = split_windows_command_line(line);
        auto o = parse_line(Words(argv.begin() + 1, argv.end()));
        ASSERT_FALSE(o.error) << o.error->rendered;
        EXPECT_EQ(o.cli->json, c.json);
        const auto& boot = std::get<ResumeCommand::BootRun>(command_of<ResumeCommand>(o).value);
        EXPECT_EQ(boot.storage_dir, c.expected);
    }
}

TEST(ResumeGrammar, BootRunStorageDirArgumentForms) {
    struct Case {
        Words line;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"resume", "boot-run", "--storage-dir", R"(D:\Agent Data\)", "--json"}, R"(D:\Agent Data\)"},
        {{"--json", "resume", "boot-run", "--storage-dir", R"(D:\)"}, R"(D:\)"},
        {{"resume", "boot-run", R"(--storage-dir=D:\x\)", "-j"}, R"(D:\x\)"},
        {{"resume", "boot-run", "--storage-dir", "/home/kim/agent data/"}, "/home/kim/agent data/"},
        // A quote followed by anything but the global switches is left alone.
        {{"resume", "boot-run", "--storage-dir", R"(/tmp/a"b)"}, R"(/tmp/a"b)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.line));
        auto o = parse_line(c.line);
        ASSERT_FALSE(o.error) << o.error->rendered;
        const auto& boot = std::get<ResumeCommand::BootRun>(command_of<ResumeCommand>(o).value);
        EXPECT_EQ(boot.storage_dir, c.expected);
    }
}

// ---------------------------------------------------------------- all four words

TEST(GroupWords, HelpExitsZeroAndTheWordAloneShowsHelpAsAnError) {
    for (const char* word : {"web", "browser", "mobile", "android", "phone", "route", "task", "resume"}) {
        SCOPED_TRACE(word);
        auto help = parse_line({word, "--help"});
        ASSERT_TRUE(help.error);
        EXPECT_EQ(help.error->exit_code(), 0);
        EXPECT_NE(help.error->rendered.find("Usage: tovak "), std::string::npos);
        auto alone = parse_line({word});
        ASSERT_TRUE(alone.error);
        EXPECT_EQ(alone.error->exit_code(), 2);
        EXPECT_EQ(alone.error->rendered, help.error->rendered);
    }
}

TEST(GroupWords, EverySubcommandHasHelp) {
    cli::Command root = cli::root_command();
    for (const char* word : {"web", "mobile", "route", "resume"}) {
        const cli::Command* group = root.find_subcommand(word);
        ASSERT_NE(group, nullptr) << word;
        for (const auto& sub : group->subcommands()) {
            SCOPED_TRACE(std::string(word) + " " + sub.name());
            EXPECT_FALSE(sub.about_().empty());
            auto o = parse_line({word, sub.name(), "--help"});
            ASSERT_TRUE(o.error);
            EXPECT_EQ(o.error->kind, ArgErrorKind::DisplayHelp);
        }
    }
    auto mobile = parse_line({"mobile", "--help"});
    ASSERT_TRUE(mobile.error);
    EXPECT_NE(mobile.error->rendered.find("[aliases: click]"), std::string::npos);
    EXPECT_NE(mobile.error->rendered.find("[aliases: notif-open]"), std::string::npos);
}

// A command line that names a web subcommand builds that one alone: it must be
// the very subcommand of the whole grammar, by its name and by its aliases.
TEST(GroupWords, WebBuildsTheNamedSubcommandAlone) {
    const cli::Command root = cli::root_command();
    const cli::Command* web = root.find_subcommand("web");
    ASSERT_NE(web, nullptr);
    for (const auto& sub : web->subcommands()) {
        std::vector<std::string> names{sub.name()};
        names.insert(names.end(), sub.aliases().begin(), sub.aliases().end());
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            const cli::Command lean = cli::root_command_for({"tovak", "web", name, "--help"});
            const cli::Command* lean_web = lean.find_subcommand("web");
            ASSERT_NE(lean_web, nullptr);
            ASSERT_EQ(lean_web->subcommands().size(), 1u);
            EXPECT_EQ(lean_web->subcommands().front().name(), sub.name());
            EXPECT_EQ(cli::render_help(lean, {"web", sub.name()}), cli::render_help(root, {"web", sub.name()}));
        }
    }
    // A word that names no subcommand gets them all, for its help and its errors.
    for (const char* next : {"--help", "evl", ""}) {
        const cli::Command full = cli::root_command_for({"tovak", "web", next});
        EXPECT_EQ(full.find_subcommand("web")->subcommands().size(), web->subcommands().size()) << next;
    }
}

// The extraction guards against matches that this grammar could not have produced.
TEST(GroupWords, ExtractionReportsMatchesThatDoNotFitTheValue) {
    struct Case {
        const char* word;
        const char* sub;  // nullptr: no subcommand at all
        std::string message;
    };
    const std::vector<Case> cases = {
        {"web", nullptr, "a subcommand is required but one was not provided"},
        {"web", "snapshot", "the subcommand 'snapshot' wasn't recognized"},
        {"web", "tree", "the following required argument was not provided: all"},
        {"web", "open", "the following required argument was not provided: url"},
        {"web", "stream", "the following required argument was not provided: bind"},
        {"mobile", "wifi", "the following required argument was not provided: port"},
        {"mobile", "click", "the subcommand 'click' wasn't recognized"},
        {"route", "plan", "the following required argument was not provided: goal"},
        {"route", nullptr, "a subcommand is required but one was not provided"},
        {"resume", "autologon", "the following required argument was not provided: enable"},
        {"resume", "reboot", "the following required argument was not provided: delay_sec"},
        {"resume", "bootrun", "the subcommand 'bootrun' wasn't recognized"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " " + (c.sub ? c.sub : "-"));
        cli::ArgMatches m;
        if (c.sub) m.set_subcommand(c.sub, cli::ArgMatches{});
        try {
            std::string w = c.word;
            if (w == "web") cli::web_from_matches(m);
            if (w == "mobile") cli::mobile_from_matches(m);
            if (w == "route") cli::route_from_matches(m);
            if (w == "resume") cli::resume_from_matches(m);
            ADD_FAILURE() << "no error";
        } catch (const cli::ArgError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.exit_code(), 2);
        }
    }
}

}  // namespace
}  // namespace tovak
