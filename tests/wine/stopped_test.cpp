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

TEST_F(WineStopped, EachCommandReportsWhatItDidAndLeavesNothingRunning) {
    const fs::path started = dir() / "waited-started";
    const std::vector<std::string> run_waited{"process", "run", "--wait", to_wine_path(fixture_exe("fixture_console.exe")),
                                              "--", "--stdout-to", to_wine_path(started), "--print-env", "X",
                                              "--sleep-ms", "60000"};
    run_cases({
        {"a waited program", [&] { fs::remove(started); }, run_waited, [&] { return fs::exists(started); }, SIGINT,
         StopTo::pid, 130, expect_interrupted},
    });
}

}  // namespace
