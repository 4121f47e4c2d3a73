// The dialog keeper against a real headless Chromium: pages that open
// windows, what a page can reach, one keeper per browser and its end.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "browser/browser_fixture.h"
#include "core/web/dialog_keeper.h"
#include "loopback_server.h"
#include "raw_http.h"
#include "support/error.h"
#include "support/loopback_line.h"
#include "text.h"

namespace tovak::test {
namespace {

namespace fs = std::filesystem;

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Processor time a process has used, in clock ticks.
long cpu_ticks(int pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
}

size_t open_descriptors(int pid) {
    std::error_code ec;
    const auto fds = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
    return ec ? 0 : static_cast<size_t>(std::distance(fds, fs::directory_iterator{}));
}

// The processes running as the keeper of `port`.
std::vector<int> keeper_pids(uint16_t port) {
    std::vector<int> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = read_file(entry.path() / "cmdline");
        std::vector<std::string> args;
        for (size_t at = 0; at < cmdline.size();) {
            const size_t end = cmdline.find('\0', at);
            args.push_back(cmdline.substr(at, end - at));
            at = end == std::string::npos ? cmdline.size() : end + 1;
        }
        if (args.size() == 3 && args[1] == web::kDialogKeeperFlag && args[2] == std::to_string(port)) {
            out.push_back(std::stoi(name));
        }
    }
    return out;
}

template <class Check>
bool within(std::chrono::milliseconds limit, Check check) {
    const auto end = Clock::now() + limit;
    while (!check()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return true;
}

class WebDialogKeeper : public WebBrowser {
protected:
    std::vector<std::string> on(const std::string& tab, std::vector<std::string> args, uint16_t port = port_) {
        args.insert(args.end(), {"--port", std::to_string(port), "--tab", tab});
        return args;
    }
    fs::path record_file(uint16_t port) const {
        return home() / ".tovak" / ("dialog-keeper-" + std::to_string(port) + ".json");
    }
    std::optional<web::KeeperRecord> record(uint16_t port) const {
        return web::parse_keeper_record(read_file(record_file(port)));
    }
    // The record of the keeper that a first command started. On a busy machine the
    // keeper may write it after that command gave up waiting and worked on without it.
    std::optional<web::KeeperRecord> started_keeper(uint16_t port) const {
        std::optional<web::KeeperRecord> found;
        within(std::chrono::seconds(30), [&] { return (found = record(port)).has_value(); });
        return found;
    }
    // A dialog raised by one command blocks the next at once and is answered by a third.
    void dialog_round(const std::string& tab, const std::string& message, uint16_t port) {
        run_ok(on(tab, {"web", "click", "#alert", "--no-fallback"}, port));
        const ProcessResult blocked = run_tovak(on(tab, {"--json", "web", "eval", "1+1"}, port));
        EXPECT_EQ(blocked.exit_code, 1);
        EXPECT_EQ(parse_output(blocked)["error"],
                  "JS dialog blocking page (type=alert, message=\"" + message +
                      "\"): handle with `tovak web dialog accept` or `tovak web dialog dismiss`")
            << describe(blocked);
        const json answered = run_ok(on(tab, {"web", "dialog", "accept"}, port));
        EXPECT_EQ(answered.contains("dialog") ? answered["dialog"].value("message", "") : "", message);
        EXPECT_EQ(run_ok(on(tab, {"web", "eval", "1+1"}, port))["value"], 2);
    }
};

TEST_F(WebDialogKeeper, PagesOpenWindowsAndNoPageGetsAChannel) {
    const web::CdpTab opener = open_tab("opener.html");
    const size_t pages_before = page_targets_seen_by_a_new_client().size();

    // The first page command starts the keeper.
    run_ok(on(opener.id, {"web", "eval", "1"}));
    const std::optional<web::KeeperRecord> keeper = started_keeper(port_);
    ASSERT_TRUE(keeper.has_value()) << read_file(record_file(port_));
    EXPECT_FALSE(keeper->error.has_value());
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(keeper->pid)));

    // A window opened by script and a tab opened by a link both load.
    run_ok(on(opener.id, {"web", "click", "#open", "--no-fallback"}));
    EXPECT_TRUE(within(std::chrono::seconds(8), [&] {
        return eval_in(opener, "window.opened && window.opened.document.readyState === 'complete' && "
                               "window.opened.document.title") == "Tovak Opened";
    }));
    EXPECT_EQ(run_ok(on(opener.id, {"web", "eval", "window.opened.document.title"}))["value"], "Tovak Opened");
    run_ok(on(opener.id, {"web", "click", "#link", "--no-fallback"}));
    std::vector<json> opened;
    EXPECT_TRUE(within(std::chrono::seconds(8), [&] {
        opened.clear();
        for (const auto& t : page_targets_seen_by_a_new_client()) {
            if (t["title"] == "Tovak Opened") opened.push_back(t);
        }
        return opened.size() == 2;
    })) << json(page_targets_seen_by_a_new_client()).dump(1);

    // The browser holds the user's pages and the two opened, nothing else.
    EXPECT_EQ(page_targets_seen_by_a_new_client().size(), pages_before + 2);

    // A dialog of an opened page is answered like any other.
    ASSERT_FALSE(opened.empty());
    dialog_round(opened.front()["targetId"], "From the opened page", port_);

    // Navigated anywhere, no page finds a channel.
    run_ok({"web", "open", page_url(), "--port", port_text(), "--tab", opener.id});
    const json none = channels_in_every_page();
    for (const auto& [page, names] : none.items()) EXPECT_EQ(names, json::array()) << page;
    // (the check finds one where there is one)
    eval_in(opener, "window.planted = {send() {}, onmessage: null}; 1");
    EXPECT_EQ(channels_in_every_page().at(page_url() + " " + opener.id), json::array({"planted"}));

    // The keeper's file is the user's alone, and it answers only with its secret.
    struct stat st {};
    ASSERT_EQ(::stat(record_file(port_).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string request = R"({"op":"follow","target":")" + opener.id + R"("})";
    const line::Limits limits;
    std::string near = keeper->secret;
    near[0] = near[0] == '0' ? '1' : '0';
    for (const std::string& stranger :
         {std::string("GET / HTTP/1.1"), request, near + " " + request, keeper->secret + "x " + request}) {
        EXPECT_THROW(line::exchange(keeper->port, stranger, limits), Error) << stranger;
    }
    EXPECT_EQ(json::parse(line::exchange(keeper->port, keeper->secret + " " + request, limits)),
              (json{{"ok", true}, {"followed", true}, {"dialog", nullptr}}));
    // A stranger's line is not read to its end (the keeper would hold it for
    // the whole visit): the connection closes once the secret's length is in.
    const auto sent = Clock::now();
    EXPECT_EQ(raw_exchange(keeper->port, std::string(200, 'x')), "");
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(5));
}

// Connections that never say a word: the keeper takes a bounded number at a
// time, does not spin when it runs out of descriptors, and answers a command
// once they are gone.
TEST_F(WebDialogKeeper, AFloodOfSilentConnections) {
    const web::CdpTab tab = open_tab("opener.html");
    run_ok(on(tab.id, {"web", "eval", "1"}));
    const std::optional<web::KeeperRecord> keeper = started_keeper(port_);
    ASSERT_TRUE(keeper.has_value());
    const int pid = keeper->pid;
    std::vector<int> silent;
    const auto connect_silent = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const int fd = connect_loopback(keeper->port);
            ASSERT_GE(fd, 0);
            silent.push_back(fd);
        }
    };
    const auto hang_up = [&] {
        for (int fd : silent) ::close(fd);
        silent.clear();
    };

    // Held at most 64 at once; the rest wait in the listen queue.
    const size_t before = open_descriptors(pid);
    connect_silent(150);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LE(open_descriptors(pid), before + 64);
    hang_up();

    // Out of descriptors (a low limit set from outside): the keeper waits
    // rather than retrying the listener in a loop.
    rlimit usual{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &usual), 0);
    const rlimit low{40, usual.rlim_max};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0);
    connect_silent(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long start = cpu_ticks(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_LT(cpu_ticks(pid) - start, ::sysconf(_SC_CLK_TCK) / 4);
    hang_up();
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &usual, nullptr), 0);

    const std::string request = R"({"op":"follow","target":")" + tab.id + R"("})";
    line::Limits limits;
    limits.reply = std::chrono::seconds(5);
    EXPECT_EQ(json::parse(line::exchange(keeper->port, keeper->secret + " " + request, limits))["ok"], true);
    EXPECT_EQ(run_ok(on(tab.id, {"web", "eval", "1+1"}))["value"], 2);
}

TEST_F(WebDialogKeeper, OneKeeperPerBrowserThatEndsWithIt) {
    const uint16_t port = free_loopback_port();
    auto browser = std::make_unique<HeadlessChromium>(port);
    ASSERT_EQ(browser->port(), port);
    // A new tab on the opener page, loaded (a new tab is a complete about:blank at first).
    auto open = [&]() {
        const std::string url = site_->url("opener.html");
        const web::CdpTab tab = web::open_new_tab(port, url);
        EXPECT_TRUE(within(std::chrono::seconds(10), [&] {
            const ProcessResult r = run_tovak(on(tab.id, {"web", "eval", "location.href + ' ' + document.readyState"}, port));
            return r.out.find(url + " complete") != std::string::npos;
        }));
        return tab.id;
    };

    // Four first commands at once leave one keeper.
    const web::CdpTab first = web::open_new_tab(port, site_->url("opener.html"));
    std::vector<ProcessResult> results(4);
    std::vector<std::thread> commands;
    for (auto& r : results) commands.emplace_back([&] { r = run_tovak(on(first.id, {"web", "eval", "1+1"}, port)); });
    for (auto& c : commands) c.join();
    for (const auto& r : results) EXPECT_EQ(r.exit_code, 0) << describe(r);
    const std::optional<web::KeeperRecord> keeper = started_keeper(port);
    ASSERT_TRUE(keeper.has_value());
    // (the keepers started beside it give way as soon as they see it)
    EXPECT_TRUE(within(std::chrono::seconds(20), [&] {
        return keeper_pids(port) == std::vector<int>{static_cast<int>(keeper->pid)};
    })) << keeper_pids(port).size();
    dialog_round(open(), "From the opener", port);

    // A killed keeper leaves its file behind; the next command starts another.
    ASSERT_EQ(::kill(static_cast<pid_t>(keeper->pid), SIGKILL), 0);
    EXPECT_TRUE(within(std::chrono::seconds(20), [&] { return keeper_pids(port).empty(); }));
    ASSERT_EQ(record(port), keeper);
    dialog_round(open(), "From the opener", port);
    const std::optional<web::KeeperRecord> restarted = record(port);
    ASSERT_TRUE(restarted.has_value());
    EXPECT_NE(restarted->pid, keeper->pid);
    EXPECT_EQ(keeper_pids(port), std::vector<int>{static_cast<int>(restarted->pid)});

    // The browser ends, and so do its keeper and the keeper's file.
    browser.reset();
    EXPECT_TRUE(within(std::chrono::seconds(20), [&] { return keeper_pids(port).empty(); }));
    EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return !fs::exists(record_file(port)); }));

    // A new browser on the same port gets a keeper of its own.
    browser = std::make_unique<HeadlessChromium>(port);
    ASSERT_EQ(browser->port(), port);
    dialog_round(open(), "From the opener", port);
    const std::optional<web::KeeperRecord> second = record(port);
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(second->pid, restarted->pid);
    EXPECT_EQ(keeper_pids(port), std::vector<int>{static_cast<int>(second->pid)});
    browser.reset();
    EXPECT_TRUE(within(std::chrono::seconds(20), [&] { return keeper_pids(port).empty(); }));
}

// A browser this program launches is followed from its first pages on: a page
// that asks before any command touched it blocks the first command at once
// with its question, on a tab named by id (reached straight) and by title
// (through the listing), and a later command answers it.
class KeeperOfALaunchedBrowser : public IsolatedEnv {
protected:
    void SetUp() override {
        if (!chromium_installed()) GTEST_SKIP() << kChromium << " is not installed";
        IsolatedEnv::SetUp();
    }
    void TearDown() override {
        if (pid_ > 0) {  // launched detached, in a process group of its own
            ::kill(-pid_, SIGTERM);
            within(std::chrono::seconds(2), [&] { return ::kill(pid_, 0) != 0; });
            ::kill(-pid_, SIGKILL);
        }
        IsolatedEnv::TearDown();
    }
    pid_t pid_ = 0;
};

TEST_F(KeeperOfALaunchedBrowser, AQuestionAskedBeforeAnyCommandRan) {
    const fs::path wrapper = dir() / "chromium-quiet";
    std::string script = "#!/bin/sh\nexec " + std::string(kChromium);
    for (const auto& f : chromium_quiet_flags()) script += " " + f;
    write_file(wrapper, script + " \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    const uint16_t port = free_loopback_port();
    const std::string port_text = std::to_string(port);
    const ProcessResult launched =
        run_tovak({"web", "launch", "--headless", "--port", port_text, "--browser", wrapper.string(), "--profile-dir",
                   (dir() / "profile").string(), "--no-sandbox"},
                  {}, std::chrono::seconds(90), {{"XDG_CONFIG_HOME", home().string()}, {"XDG_CACHE_HOME", home().string()}});
    ASSERT_EQ(launched.exit_code, 0) << describe(launched);
    pid_ = parse_output(launched).value("pid", 0);
    const fs::path record = home() / ".tovak" / ("dialog-keeper-" + port_text + ".json");
    ASSERT_TRUE(within(std::chrono::seconds(30), [&] { return read_file(record).find("secret") != std::string::npos; }))
        << read_file(record);

    // Opened by another client; no command of ours has touched it.
    FixtureSite site;
    const web::CdpTab tab = web::open_new_tab(port, site.url("early_alert.html"));
    ASSERT_TRUE(within(std::chrono::seconds(30), [&] {
        for (const auto& t : web::list_page_tabs(port)) {
            if (t.id == tab.id && t.title == "Tovak Early Asking") return true;
        }
        return false;
    }));

    const std::string blocked_text =
        "JS dialog blocking page (type=confirm, message=\"Before any command\"): handle with `tovak web dialog "
        "accept` or `tovak web dialog dismiss`";
    for (const std::string& query : {tab.id, std::string("Tovak Early Asking")}) {
        const auto start = Clock::now();
        const ProcessResult r = run_tovak({"--json", "web", "eval", "1+1", "--port", port_text, "--tab", query});
        EXPECT_EQ(r.exit_code, 1) << query;
        EXPECT_EQ(parse_output(r)["error"], blocked_text) << describe(r);
        // Before the 12 s limit of the evaluation could have run out (a loaded
        // machine has taken 8 s for a command that answers at once).
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(11)) << query;
    }
    const json answered = parse_output(run_tovak({"web", "dialog", "dismiss", "--port", port_text, "--tab", tab.id}));
    EXPECT_EQ(answered["action"], "dismiss") << answered.dump();
    EXPECT_EQ(answered["dialog"].value("message", ""), "Before any command") << answered.dump();
    EXPECT_EQ(parse_output(run_tovak({"web", "eval", "document.title", "--port", port_text, "--tab", tab.id}))["value"],
              "Tovak Early Answered false");
}

}  // namespace
}  // namespace tovak::test
