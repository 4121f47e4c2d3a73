// Ctrl-C for tovak.exe under Wine: a SIGINT of its Unix process reaches it as
// the console's CTRL_C_EVENT. The waited program is ended with the command,
// which reports "Interrupted" and exits with 130; the REPL goes on; a copy
// relayed from another desktop is ended with what it started.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "json_output.h"
#include "stop.h"
#include "text.h"
#include "wine.h"

using namespace tovak::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class WineInterrupt : public WineTest {
protected:
    json run_json(const std::vector<std::string>& args) {
        std::vector<std::string> all{"-j"};
        all.insert(all.end(), args.begin(), args.end());
        return parse_output(run_tovak(all));
    }
};

}  // namespace

TEST_F(WineInterrupt, CtrlCEndsTheWaitedProgramAndReports) {
    const std::string tag = "ci" + std::to_string(::getpid());
    fs::copy_file(fixture_exe("fixture_console.exe"), dir() / (tag + ".exe"));
    struct Case {
        const char* what;
        bool repl;
        bool relayed;  // run by a copy on another desktop, which has no console
    };
    const Case cases[] = {{"a command", false, false}, {"a REPL line", true, false}, {"a relayed command", false, true}};
    for (const Case& c : cases) {
        // The program notes that it runs in a file of its own, then sleeps a minute.
        const fs::path started = dir() / ("started-" + std::to_string(&c - cases));
        const std::vector<std::string> run{"process", "run", "--wait", to_wine_path(dir() / (tag + ".exe")), "--",
                                           "--stdout-to", to_wine_path(started), "--print-env", "X",
                                           "--sleep-ms", "60000"};
        std::unique_ptr<Subprocess> p;
        if (c.repl) {
            std::string line;
            for (const std::string& word : run) line += " \"" + word + "\"";
            p = std::make_unique<Subprocess>(
                std::vector<std::string>{"wine", tovak_windows_exe().string(), "-j"},
                merge_env(wine_environment(), wine_env()), line + "\nsession status\n", dir().string());
        } else {
            std::vector<std::string> args{"-j"};
            args.insert(args.end(), run.begin(), run.end());
            p = start_wine(tovak_windows_exe(), args, c.relayed ? EnvOverrides{{"TOVAK_DESKTOP", "work"}} : EnvOverrides{});
        }
        ProcessResult r = stop_when(*p, [&] { return fs::exists(started); }, SIGINT, StopTo::pid, 60s, 60s);
        ASSERT_TRUE(fs::exists(started)) << c.what << ": the program never started";
        r.out = normalize_crlf(r.out);
        if (c.repl) {
            EXPECT_EQ(r.exit_code, 0) << c.what << "\n" << describe(r);
            EXPECT_NE(r.out.find("\"error\": \"Interrupted\""), std::string::npos) << describe(r);
            EXPECT_NE(r.out.find("\"session_path\""), std::string::npos) << "the next line did not run\n" << describe(r);
            EXPECT_NE(r.out.find("Goodbye."), std::string::npos) << describe(r);
        } else {
            EXPECT_EQ(r.exit_code, 130) << c.what << "\n" << describe(r);
            const json j = parse_output(r);
            EXPECT_EQ(j.value("ok", true), false) << c.what;
            EXPECT_EQ(j.value("error", ""), "Interrupted") << c.what;
        }
        const json left = run_json({"process", "list", "--query", tag});
        EXPECT_EQ(left["count"], 0) << c.what << ": the program waited for still runs: " << left.dump(1);
        run_json({"process", "kill", tag});
    }
}
