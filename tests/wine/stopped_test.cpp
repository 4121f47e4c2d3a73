// tovak.exe stopped midway under Wine: a SIGINT of its Unix process reaches it
// as the console's CTRL_C_EVENT, SIGTERM ends it as the console closing would.
// Each command prints its one JSON document, exits with its code, leaves no
// process of its own running and leaves its state files whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_server.h"
#include "raw_http.h"
#include "stop.h"
#include "text.h"
#include "wine.h"

using namespace tovak::test;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Marks the processes of one stopped command: it and all it started inherit it.
constexpr const char* kMark = "TOVAK_TEST_STOP_MARK";

struct StopCase {
    std::string name;
    std::function<void()> setup;                  // before the start; may be empty
    std::vector<std::string> args;                // the command, after "-j"
    std::function<bool()> midway;                 // the moment to stop it
    int signal = SIGINT;
    StopTo to = StopTo::pid;
    int exit_code = 130;
    std::function<void(const Json& document)> expect;  // the document and the state files
};

class WineStopped : public WineTest {
protected:
    void run_cases(const std::vector<StopCase>& cases) {
        for (size_t i = 0; i < cases.size(); ++i) {
            const StopCase& c = cases[i];
            const std::string what = c.name + ", " + signal_name(c.signal) + " " + stop_to_name(c.to);
            SCOPED_TRACE(what);
            if (c.setup) c.setup();
            const std::string mark = std::to_string(::getpid()) + "-" + std::to_string(i);
            std::vector<std::string> args{"-j"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            auto p = start_wine(tovak_windows_exe(), args, {{kMark, mark}});
            const ProcessResult r = stop_when(*p, c.midway, c.signal, c.to, 60s, 60s);
            EXPECT_EQ(r.exit_code, c.exit_code) << describe(r);
            const Json document = one_document(r.out);
            if (c.expect) c.expect(document);
            std::vector<long> left;
            EXPECT_TRUE(wait_until(10s, [&] { return (left = processes_with_env(std::string(kMark) + "=" + mark)).empty(); }))
                << "left running: " << Json(left).dump();
            for (long pid : left) ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
};

void expect_interrupted(const Json& document) {
    EXPECT_EQ(document.value("ok", true), false) << document.dump(1);
    EXPECT_EQ(document.value("error", ""), "Interrupted") << document.dump(1);
}

// A server or loop stopped on request has done its job: its one document,
// exit code 0.
constexpr int kStoppedOnRequest = 0;
// Wine ends a program at SIGTERM outright: no Windows program can see it.
constexpr int kEndedByWine = 128 + SIGTERM;

TEST_F(WineStopped, EachCommandReportsWhatItDidAndLeavesNothingRunning) {
    const fs::path started = dir() / "waited-started";
    const std::vector<std::string> run_waited{"process", "run", "--wait", to_wine_path(fixture_exe("fixture_console.exe")),
                                              "--", "--stdout-to", to_wine_path(started), "--print-env", "X",
                                              "--sleep-ms", "60000"};
    // The desktop viewer: its start-up document is its one document, and its
    // port is closed, whether it ended itself (Ctrl-C) or Wine ended it.
    const auto serve = [](uint16_t port) {
        return std::vector<std::string>{"view", "serve", "--port", std::to_string(port), "--no-auth"};
    };
    const auto serving = [](uint16_t port) { return [port] { return !raw_get(port, "/health").empty(); }; };
    const auto served = [](uint16_t port) {
        return [port](const Json& document) {
            EXPECT_EQ(document.value("ok", false), true) << document.dump(1);
            EXPECT_EQ(document.value("listening", ""), "127.0.0.1:" + std::to_string(port)) << document.dump(1);
            EXPECT_EQ(connect_loopback(port), -1) << "the port still listens";
        };
    };
    const uint16_t interrupted_port = free_loopback_port(), terminated_port = free_loopback_port();

    // The watch loop, between ticks a minute apart: it ends at once with the
    // result of its ticks and removes its pid file.
    const fs::path watch_pid = home() / ".tovak" / "watch.pid";
    const std::vector<std::string> watch{"watch", "start", "--foreground", "--no-ocr", "--interval-ms", "60000"};
    const auto watch_ended = [&](const Json& document) {
        EXPECT_EQ(document.value("stopped", false), true) << document.dump(1);
        EXPECT_LE(document.value("ticks", 9), 1) << document.dump(1);
        EXPECT_FALSE(fs::exists(watch_pid));
        const Json status = one_document(run_tovak({"-j", "watch", "status"}).out);
        EXPECT_EQ(status["running_pid"], nullptr) << status.dump(1);
        EXPECT_EQ(status["stale_pid"], nullptr) << status.dump(1);
    };

    run_cases({
        {"a waited program", [&] { fs::remove(started); }, run_waited, [&] { return fs::exists(started); }, SIGINT,
         StopTo::pid, 130, expect_interrupted},
        {"view serve", {}, serve(interrupted_port), serving(interrupted_port), SIGINT, StopTo::pid, kStoppedOnRequest,
         served(interrupted_port)},
        {"view serve", {}, serve(terminated_port), serving(terminated_port), SIGTERM, StopTo::pid, kEndedByWine,
         served(terminated_port)},
        {"watch --foreground", {}, watch, [&] { return fs::exists(watch_pid); }, SIGINT, StopTo::pid,
         kStoppedOnRequest, watch_ended},
    });
}

// Wine ends the watch loop at SIGTERM outright, before it can print or remove
// anything: the pid file it leaves names no running daemon for `watch status`,
// and `watch stop` clears it.
TEST_F(WineStopped, AWatchLoopEndedOutrightLeavesNoDaemonReportedRunning) {
    const fs::path watch_pid = home() / ".tovak" / "watch.pid";
    auto p = start_wine(tovak_windows_exe(), {"-j", "watch", "start", "--foreground", "--no-ocr"});
    const ProcessResult r = stop_when(*p, [&] { return fs::exists(watch_pid); }, SIGTERM, StopTo::pid, 60s, 60s);
    EXPECT_EQ(r.exit_code, kEndedByWine) << describe(r);
    EXPECT_EQ(normalize_crlf(r.out), "") << describe(r);
    const int pid = std::stoi(read_file(watch_pid));
    const Json status = one_document(run_tovak({"-j", "watch", "status"}).out);
    EXPECT_EQ(status["running_pid"], nullptr) << status.dump(1);
    EXPECT_EQ(status["stale_pid"], pid) << status.dump(1);
    EXPECT_EQ(one_document(run_tovak({"-j", "watch", "stop"}).out)["previous_pid"], pid);
    EXPECT_FALSE(fs::exists(watch_pid));
}

}  // namespace
