// Commands stopped midway, by a signal to their own pid (a service manager,
// `kill`) or to their whole group (Ctrl-C at a terminal): each prints its one
// JSON document, exits with its code, leaves no process of its own running
// and leaves its state files whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "isolated_env.h"
#include "paths.h"
#include "stop.h"
#include "text.h"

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
    int signal = SIGTERM;
    StopTo to = StopTo::pid;
    int exit_code = 130;
    std::function<void(const Json& document)> expect;  // the document and the state files
};

class StoppedCli : public IsolatedEnv {
protected:
    // Runs each case through one body.
    void run_cases(const std::vector<StopCase>& cases) {
        for (size_t i = 0; i < cases.size(); ++i) {
            const StopCase& c = cases[i];
            const std::string what = c.name + ", " + signal_name(c.signal) + " " + stop_to_name(c.to);
            SCOPED_TRACE(what);
            if (c.setup) c.setup();
            const std::string mark = std::to_string(::getpid()) + "-" + std::to_string(i);
            std::vector<std::string> argv{tovak_exe().string(), "-j"};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            Subprocess p(argv, merge_env(env(), {{kMark, mark}}), "", dir().string());
            const ProcessResult r = stop_when(p, c.midway, c.signal, c.to);
            EXPECT_EQ(r.exit_code, c.exit_code) << describe(r);
            EXPECT_EQ(r.term_signal, 0) << describe(r);
            const Json document = one_document(r.out);
            if (c.expect) c.expect(document);
            std::vector<long> left;
            EXPECT_TRUE(wait_until(5s, [&] { return (left = processes_with_env(std::string(kMark) + "=" + mark)).empty(); }))
                << "left running: " << Json(left).dump();
            for (long pid : left) ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }

    // A shell command that notes its pid in `file` once it runs, then sleeps a minute.
    std::vector<std::string> sleeper(const fs::path& file) const {
        return {"sh", "--", "-c", "echo $$ > '" + file.string() + ".tmp' && mv '" + file.string() + ".tmp' '" +
                                      file.string() + "' && exec sleep 60"};
    }
};

void expect_interrupted(const Json& document) {
    EXPECT_EQ(document.value("ok", true), false) << document.dump(1);
    EXPECT_EQ(document.value("error", ""), "Interrupted") << document.dump(1);
}

// A server or loop stopped on request has done its job: its one document,
// exit code 0.
constexpr int kStoppedOnRequest = 0;

TEST_F(StoppedCli, EachCommandReportsWhatItDidAndLeavesNothingRunning) {
    const fs::path waited = dir() / "waited-pid";
    std::vector<std::string> run_waited{"process", "run", "--wait"};
    for (const std::string& a : sleeper(waited)) run_waited.push_back(a);
    const auto started = [](const fs::path& file) { return [file] { return fs::exists(file); }; };
    const auto fresh = [](const fs::path& file) { return [file] { fs::remove(file); }; };

    // The watch loop, between ticks a minute apart: it ends at once with the
    // result of its ticks, and removes its pid file. (`view serve` needs a
    // screen: its rows are the Wine test's; `web stream` a browser: its table is
    // in tests/browser/view_stream_test.cpp.)
    const fs::path watch_pid = home() / ".tovak" / "watch.pid";
    const std::vector<std::string> watch{"watch", "start", "--foreground", "--interval-ms", "60000"};
    const auto watch_ended = [&](const Json& document) {
        EXPECT_EQ(document.value("ok", false), true) << document.dump(1);
        EXPECT_EQ(document.value("stopped", false), true) << document.dump(1);
        // Not a tick waited out: the stop came within the first minute.
        EXPECT_LE(document.value("ticks", 9), 1) << document.dump(1);
        EXPECT_FALSE(fs::exists(watch_pid));
        EXPECT_FALSE(fs::exists(home() / ".tovak" / "watch.stop"));
        const Json status = one_document(run_tovak({"-j", "watch", "status"}).out);
        EXPECT_EQ(status["running_pid"], nullptr) << status.dump(1);
        EXPECT_EQ(status["stale_pid"], nullptr) << status.dump(1);
    };

    run_cases({
        {"a waited program", fresh(waited), run_waited, started(waited), SIGTERM, StopTo::pid, 130, expect_interrupted},
        {"a waited program", fresh(waited), run_waited, started(waited), SIGINT, StopTo::group, 130, expect_interrupted},
        {"watch --foreground", {}, watch, started(watch_pid), SIGINT, StopTo::pid, kStoppedOnRequest, watch_ended},
        {"watch --foreground", {}, watch, started(watch_pid), SIGTERM, StopTo::pid, kStoppedOnRequest, watch_ended},
        {"watch --foreground", {}, watch, started(watch_pid), SIGHUP, StopTo::pid, kStoppedOnRequest, watch_ended},
        {"watch --foreground", {}, watch, started(watch_pid), SIGINT, StopTo::group, kStoppedOnRequest, watch_ended},
    });
}

}  // namespace
