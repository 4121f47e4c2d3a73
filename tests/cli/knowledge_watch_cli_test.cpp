// `knowledge` and `watch` of the linux build: the knowledge store edited by
// hand, and the watch daemon's life from start to stop (the linux build cannot
// capture the screen, so its daemon ticks without writing the cache).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "isolated_env.h"
#include "json_output.h"
#include "text.h"

using namespace tovak::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The watch daemons whose home folder is `home`: this program running
// `watch start --foreground`, told apart from other tests' by their HOME.
std::vector<int> daemons_of(const fs::path& home) {
    std::vector<int> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that ends meanwhile reads as empty.
        auto read = [&](const char* file) { return read_file(entry.path() / file); };
        const std::string cmdline = read("cmdline");
        if (cmdline.find(std::string("watch\0start\0--foreground", 25)) == std::string::npos) continue;
        const std::string environ = read("environ");
        if (environ.find(std::string("\0HOME=", 6) + home.string() + std::string("\0", 1)) == std::string::npos &&
            environ.rfind("HOME=" + home.string() + std::string("\0", 1), 0) != 0)
            continue;
        if (process_running(std::stoi(name))) out.push_back(std::stoi(name));
    }
    return out;
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

class CliKnowledgeWatch : public IsolatedEnv {
protected:
    fs::path tovak_dir() const { return home() / ".tovak"; }

    json ok(const std::vector<std::string>& args) {
        std::vector<std::string> all{"-j"};
        all.insert(all.end(), args.begin(), args.end());
        ProcessResult r = run_tovak(all);
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        return parse_output(r);
    }

    void TearDown() override {
        // Never leave a daemon behind, whatever failed.
        run_tovak({"watch", "stop"});
        IsolatedEnv::TearDown();
    }
};

TEST_F(CliKnowledgeWatch, KnowledgeRoundTrip) {
    const std::string path = (tovak_dir() / "knowledge.json").string();
    json j = ok({"knowledge", "list"});
    EXPECT_EQ(j["count"], 0);
    EXPECT_EQ(j["apps"], json::array());
    EXPECT_EQ(j["path"], path);
    EXPECT_FALSE(fs::exists(path));

    j = ok({"kb", "set", "GIMP-2.10.exe", "--prefer-dark", "true", "--popup-title", "Quit GIMP", "--shortcut",
            "export=ctrl+shift+e, alt+f4", "--note", " theme = dark "});
    EXPECT_EQ(j["app"], "gimp");
    EXPECT_EQ(j["entry"]["prefer_dark_ocr"], true);
    EXPECT_EQ(j["entry"]["known_popups"], (json::array({{{"title_contains", "Quit GIMP"}, {"dismiss_key", "enter"}}})));
    EXPECT_EQ(j["entry"]["shortcuts"]["export"], (json::array({"ctrl+shift+e", "alt+f4"})));
    EXPECT_EQ(j["entry"]["notes"]["theme"], "dark");
    EXPECT_GT(j["entry"]["updated_epoch_ms"].get<uint64_t>(), 0u);

    // Switched back off, the rest kept.
    j = ok({"knowledge", "set", "gimp", "--prefer-dark", "false"});
    EXPECT_EQ(j["entry"]["prefer_dark_ocr"], false);
    j = ok({"knowledge", "get", "Gimp.exe"});
    EXPECT_EQ(j["found"], true);
    EXPECT_EQ(j["entry"]["prefer_dark_ocr"], false);
    EXPECT_EQ(j["entry"]["notes"]["theme"], "dark");
    EXPECT_EQ(json::parse(read_file(path))["apps"]["gimp"]["prefer_dark_ocr"], false);

    j = ok({"knowledge", "clear", "gimp"});
    EXPECT_EQ(j, (json{{"ok", true}, {"elapsed_ms", j["elapsed_ms"]}, {"cleared", "gimp"}, {"path", path},
                       {"removed", true}}));
    EXPECT_EQ(ok({"knowledge", "clear"})["removed"], false);
    EXPECT_EQ(ok({"knowledge", "get", "gimp"})["found"], false);

    // A store that cannot be written is the command's error.
    write_file(dir() / "blocker", "x");
    ProcessResult r = run_tovak({"-j", "knowledge", "clear"}, {}, 30s,
                                {{"TOVAK_KNOWLEDGE_PATH", (dir() / "blocker" / "k.json").string()}});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(parse_output(r)["error"].get<std::string>().rfind("Failed to create knowledge dir ", 0), 0u) << describe(r);
}

TEST_F(CliKnowledgeWatch, DaemonLifecycle) {
    const fs::path pid_file = tovak_dir() / "watch.pid";
    EXPECT_EQ(ok({"watch", "status"})["running_pid"], nullptr);

    json started = ok({"watch", "start", "--interval-ms", "20", "--no-ocr"});
    EXPECT_EQ(started["started"], true);
    EXPECT_EQ(started["interval_ms"], 20);
    EXPECT_EQ(started["ocr_enabled"], false);
    EXPECT_EQ(started["dark_auto"], true);
    EXPECT_EQ(started["cache_path"], (tovak_dir() / "watch_cache.json").string());
    const int pid = started["pid"].get<int>();
    EXPECT_TRUE(process_running(pid));
    EXPECT_EQ(ok({"watch", "status"})["running_pid"], pid);  // recorded before start returns

    // A second start stops the first daemon before launching its own.
    const int second = ok({"watch", "start"})["pid"].get<int>();
    EXPECT_NE(second, pid);
    EXPECT_TRUE(eventually([&] { return !process_running(pid); }));
    EXPECT_TRUE(process_running(second));
    EXPECT_EQ(ok({"watch", "status"})["running_pid"], second);

    json stopped = ok({"watch", "stop"});
    EXPECT_EQ(stopped, (json{{"ok", true}, {"elapsed_ms", stopped["elapsed_ms"]}, {"stopped", true},
                             {"previous_pid", second}}));
    EXPECT_TRUE(eventually([&] { return !process_running(second); }));
    EXPECT_FALSE(fs::exists(pid_file));
    EXPECT_EQ(ok({"watch", "status"})["running_pid"], nullptr);
    EXPECT_EQ(ok({"watch", "stop"})["previous_pid"], nullptr);
}

// Two starts at the same moment leave one daemon, the one the pid file names,
// so that stop ends it and nothing keeps running unseen.
TEST_F(CliKnowledgeWatch, TwoStartsAtOnceLeaveOneDaemon) {
    for (int round = 0; round < 2; ++round) {
        auto start = [&] { return run_tovak({"-j", "watch", "start", "--no-ocr"}); };
        auto first = std::async(std::launch::async, start), second = std::async(std::launch::async, start);
        const ProcessResult a = first.get(), b = second.get();
        ASSERT_EQ(a.exit_code, 0) << describe(a);
        ASSERT_EQ(b.exit_code, 0) << describe(b);
        std::vector<int> running;
        EXPECT_TRUE(eventually([&] { return (running = daemons_of(home())).size() == 1; }))
            << running.size() << " daemons run";
        ASSERT_EQ(running.size(), 1u);
        // Each start reports a daemon that ran: the one left, or one the other start stopped.
        for (const json& j : {parse_output(a), parse_output(b)}) {
            if (j["started"] == false) {
                EXPECT_EQ(j["already_running"], true) << j;
                EXPECT_EQ(j["pid"], running[0]) << j;
            }
        }
        EXPECT_EQ(ok({"watch", "status"})["running_pid"], running[0]);
        EXPECT_EQ(ok({"watch", "stop"})["previous_pid"], running[0]);
        EXPECT_TRUE(eventually([&] { return daemons_of(home()).empty(); }));
    }

    // A daemon started by hand beside a running one gives up and says which runs.
    const int pid = ok({"watch", "start", "--no-ocr"})["pid"].get<int>();
    ProcessResult second = run_tovak({"-j", "watch", "start", "--foreground", "--no-ocr"});
    EXPECT_EQ(second.exit_code, 1) << describe(second);
    EXPECT_EQ(parse_output(second)["error"], "A watch daemon is already running (pid " + std::to_string(pid) + ")");
    EXPECT_EQ(daemons_of(home()), std::vector<int>{pid});
    EXPECT_EQ(ok({"watch", "status"})["running_pid"], pid);
}

TEST_F(CliKnowledgeWatch, DaemonEndsByItselfAndStalePidFilesAreToldApart) {
    // --max-secs: the daemon leaves on its own and removes its pid file.
    const int pid = ok({"watch", "start", "--max-secs", "1"})["pid"].get<int>();
    EXPECT_TRUE(eventually([&] { return !process_running(pid); }));
    EXPECT_TRUE(eventually([&] { return !fs::exists(tovak_dir() / "watch.pid"); }));

    // The stop file ends it cleanly at its next tick.
    const int cooperative = ok({"watch", "start"})["pid"].get<int>();
    write_file(tovak_dir() / "watch.stop", "");
    EXPECT_TRUE(eventually([&] { return !process_running(cooperative); }));
    EXPECT_TRUE(eventually([&] { return !fs::exists(tovak_dir() / "watch.stop"); }));
    EXPECT_FALSE(fs::exists(tovak_dir() / "watch.pid"));

    // Killed outright, it leaves its pid file: status tells that id apart from
    // a running daemon's; stop clears it.
    const int killed = ok({"watch", "start"})["pid"].get<int>();
    EXPECT_TRUE(eventually([&] { return ok({"watch", "status"})["running_pid"] == killed; }));
    ::kill(killed, SIGKILL);
    EXPECT_TRUE(eventually([&] { return !process_running(killed); }));
    const json status = ok({"watch", "status"});
    EXPECT_EQ(status["running_pid"], nullptr);
    EXPECT_EQ(status["stale_pid"], killed);
    EXPECT_EQ(ok({"watch", "stop"})["previous_pid"], killed);
    EXPECT_FALSE(fs::exists(tovak_dir() / "watch.pid"));
    EXPECT_EQ(ok({"watch", "status"})["stale_pid"], nullptr);

    // The foreground daemon with --max-secs 0 leaves before its first tick.
    json fg = ok({"watch", "start", "--foreground", "--max-secs", "0"});
    EXPECT_EQ(fg["ticks"], 0);
    EXPECT_EQ(fg["snapshots_computed"], 0);
    EXPECT_FALSE(fs::exists(tovak_dir() / "watch_cache.json"));
}

// A daemon that cannot stay leaves at once, and `watch start` says why: the
// error the daemon itself meets (the one `--foreground` shows), not a daemon
// that is already gone reported as started.
TEST_F(CliKnowledgeWatch, StartReportsADaemonThatEndedAsItStartedWithItsCause) {
    // Given no time, it ends before its first tick.
    ProcessResult r = run_tovak({"-j", "watch", "start", "--max-secs", "0", "--no-ocr"});
    ASSERT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(parse_output(r)["error"], "The background watch daemon ended as it started");
    EXPECT_TRUE(eventually([&] { return daemons_of(home()).empty(); }));
    EXPECT_FALSE(fs::exists(tovak_dir() / "watch.pid"));

    // A pid path it cannot use: one under a file, one that is a folder, one
    // whose lock file is a folder.
    write_file(dir() / "file", "x");
    fs::create_directories(dir() / "folder" / "inside");
    fs::create_directories(dir() / "locked" / "watch.pid.lock");
    for (const fs::path& pid_path :
         {dir() / "file" / "watch.pid", dir() / "folder", dir() / "locked" / "watch.pid"}) {
        SCOPED_TRACE(pid_path.string());
        const EnvOverrides env = {{"TOVAK_WATCH_PID_PATH", pid_path.string()}};
        const ProcessResult fg = run_tovak({"-j", "watch", "start", "--foreground", "--no-ocr"}, {}, 30s, env);
        ASSERT_EQ(fg.exit_code, 1) << describe(fg);
        const std::string cause = parse_output(fg)["error"];
        ASSERT_FALSE(cause.empty());
        r = run_tovak({"-j", "watch", "start", "--no-ocr"}, {}, 30s, env);
        ASSERT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(parse_output(r)["error"], "The background watch daemon ended as it started: " + cause);
        EXPECT_TRUE(fs::is_directory(dir() / "folder" / "inside"));
    }
    EXPECT_TRUE(daemons_of(home()).empty());
    for (const fs::path& folder : {dir(), dir() / "locked"}) {
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
    }
}

// The daemon's folder removed under it (its lock file with it): it leaves
// rather than write its pid back beside a daemon started since, so one daemon
// runs, the one the pid file names, and stop ends exactly that one.
TEST_F(CliKnowledgeWatch, DaemonWhoseFolderIsRemovedMakesWay) {
    const int first = ok({"watch", "start", "--no-ocr", "--interval-ms", "100"})["pid"].get<int>();
    fs::remove_all(tovak_dir());
    EXPECT_TRUE(eventually([&] { return !process_running(first); }));
    EXPECT_FALSE(fs::exists(tovak_dir() / "watch.pid"));

    const int second = ok({"watch", "start", "--no-ocr", "--interval-ms", "100"})["pid"].get<int>();
    fs::remove_all(tovak_dir());
    const int third = ok({"watch", "start", "--no-ocr", "--interval-ms", "100"})["pid"].get<int>();
    std::vector<int> running;
    EXPECT_TRUE(eventually([&] { return (running = daemons_of(home())) == std::vector<int>{third}; }))
        << json(running).dump();
    EXPECT_FALSE(process_running(second));
    // Several ticks later the pid file still names the one that runs.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(ok({"watch", "status"})["running_pid"], third);

    EXPECT_EQ(ok({"watch", "stop"})["previous_pid"], third);
    EXPECT_FALSE(process_running(third)) << "stop answered before its daemon ended";
    EXPECT_TRUE(daemons_of(home()).empty());
    EXPECT_EQ(ok({"watch", "status"})["running_pid"], nullptr);
}

// A FIFO that nobody reads under the stop file's name does not hold `watch
// stop`: the stop file is put in its place, never opened for writing.
TEST_F(CliKnowledgeWatch, StopDoesNotWaitOnAFifoUnderTheStopFilesName) {
    const int killed = ok({"watch", "start"})["pid"].get<int>();
    ::kill(killed, SIGKILL);
    EXPECT_TRUE(eventually([&] { return !process_running(killed); }));
    ASSERT_EQ(::mkfifo((tovak_dir() / "watch.stop").c_str(), 0600), 0);

    const ProcessResult r = run_tovak({"-j", "watch", "stop"}, {}, 20s);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(parse_output(r)["previous_pid"], killed);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tovak_dir() / "watch.stop")));
    EXPECT_FALSE(fs::exists(tovak_dir() / "watch.pid"));
}

}  // namespace
