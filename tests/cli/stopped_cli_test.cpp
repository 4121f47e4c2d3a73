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
#include <memory>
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

void expect_interrupted(const Json& document) {
    EXPECT_EQ(document.value("ok", true), false) << document.dump(1);
    EXPECT_EQ(document.value("error", ""), "Interrupted") << document.dump(1);
}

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

    // A resume pass whose one task (a command task allowed `max_attempts`) runs
    // a stand-in powershell.exe that starts a sleeper, one more in a session of
    // its own (out of the task's group), prints, and sleeps a minute.
    StopCase resume_pass(int signal, StopTo to, uint32_t max_attempts) {
        const fs::path bin = dir() / "bin", started = dir() / "task-started", hold = dir() / "task-holds";
        const EnvOverrides recorded{{"PATH", bin.string() + ":/usr/bin:/bin"}};
        auto id = std::make_shared<std::string>();
        auto setup = [=, this] {
            fs::create_directories(bin);
            write_file(bin / "powershell.exe", "#!/bin/sh\n"
                                               "if [ -f '" + hold.string() + "' ]; then\n"
                                               "  sleep 60 &\n"
                                               "  setsid sleep 60 &\n"
                                               "  echo started\n"
                                               "  touch '" + started.string() + "'\n"
                                               "  exec sleep 60\n"
                                               "fi\n"
                                               "echo \"ran $5\"\n");
            fs::permissions(bin / "powershell.exe", fs::perms::owner_all);
            fs::remove(started);
            write_file(hold, "");
            fs::remove(queue_file());
            // The task runs with the PATH recorded here.
            const ProcessResult added = run_tovak({"-j", "resume", "add", "--agent", "command", "--command", "hold"},
                                                  {}, 30s, recorded);
            ASSERT_EQ(added.exit_code, 0) << describe(added);
            *id = one_document(added.out)["task"]["id"];
            Json queue = Json::parse(read_file(queue_file()));
            queue[0]["max_attempts"] = max_attempts;
            write_file(queue_file(), queue.dump(2));
        };
        auto expect = [=, this](const Json& document) {
            expect_interrupted(document);
            // The task is recorded with the attempt it used, not left running.
            const Json task = Json::parse(read_file(queue_file())).at(0);
            const bool attempts_left = max_attempts > 1;
            EXPECT_EQ(task["status"], attempts_left ? "pending" : "failed") << task.dump(1);
            EXPECT_EQ(task["attempts"], 1);
            EXPECT_EQ(task["error"], "Interrupted");
            EXPECT_EQ(task["returncode"], -1);
            const std::string log = read_file(task["log_file"].get<std::string>());
            EXPECT_NE(log.find("\n## STDOUT\nstarted\n"), std::string::npos) << log;
            EXPECT_TRUE(log.ends_with("\n## EXCEPTION\nInterrupted\n")) << log;
            EXPECT_EQ(audit_record("resume exec " + *id).value("error", ""), "Interrupted");
            // The next pass retries it only while it has attempts left.
            fs::remove(hold);
            const ProcessResult next = run_tovak({"-j", "resume", "run-pending"}, {}, 30s);
            EXPECT_EQ(next.exit_code, 0) << describe(next);
            const Json pass = one_document(next.out);
            EXPECT_EQ(pass["executed_count"], attempts_left ? 1 : 0) << pass.dump(1);
            if (attempts_left && pass["tasks"].size() == 1) {
                EXPECT_EQ(pass["tasks"][0]["status"], "completed");
                EXPECT_EQ(pass["tasks"][0]["attempts"], 2);
                EXPECT_EQ(pass["tasks"][0]["error"], nullptr);
            }
        };
        return {"a resume pass", setup, {"resume", "run-pending"}, [=] { return fs::exists(started); }, signal, to, 130,
                expect};
    }

    // The last audit record of `command`; null when there is none.
    Json audit_record(const std::string& command) const {
        Json found;
        for (const std::string& line : split_lines(read_file(storage_dir() / "logs" / "action_history.jsonl"))) {
            Json record = Json::parse(line);
            if (record.value("command", "") == command) found = std::move(record);
        }
        return found;
    }
    fs::path queue_file() const { return storage_dir() / "continuation" / "resume_queue.json"; }
};

TEST_F(StoppedCli, EachCommandReportsWhatItDidAndLeavesNothingRunning) {
    const fs::path waited = dir() / "waited-pid";
    std::vector<std::string> run_waited{"process", "run", "--wait"};
    for (const std::string& a : sleeper(waited)) run_waited.push_back(a);
    const auto started = [](const fs::path& file) { return [file] { return fs::exists(file); }; };
    const auto fresh = [](const fs::path& file) { return [file] { fs::remove(file); }; };

    run_cases({
        {"a waited program", fresh(waited), run_waited, started(waited), SIGTERM, StopTo::pid, 130, expect_interrupted},
        {"a waited program", fresh(waited), run_waited, started(waited), SIGINT, StopTo::group, 130, expect_interrupted},
        resume_pass(SIGTERM, StopTo::pid, 2),
        resume_pass(SIGINT, StopTo::pid, 1),
        resume_pass(SIGHUP, StopTo::pid, 2),
        resume_pass(SIGINT, StopTo::group, 1),
    });
}

}  // namespace
