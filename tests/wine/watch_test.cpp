// The watch daemon of tovak.exe under Wine: a detached copy of the program
// that captures the screen in the background, managed through its pid and
// stop files; and the knowledge store edited by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "engines_support.h"
#include "fixture_log.h"
#include "json_output.h"
#include "text.h"
#include "wine.h"

using namespace tovak::test;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class WineWatch : public EngineTest {
protected:
    fs::path tovak_dir() const { return home() / ".tovak"; }

    json ok(const std::vector<std::string>& args) { return command_result(run_tovak(args)); }

    // Whether the process ends within the time (tovak.exe's own process wait).
    bool ends(int pid, const std::string& timeout_ms = "20000") {
        const ProcessResult r = run_tovak({"wait", "process", std::to_string(pid), "--gone", "--timeout-ms", timeout_ms});
        return r.exit_code == 0;
    }
    bool runs(int pid) { return run_tovak({"wait", "process", std::to_string(pid), "--timeout-ms", "0"}).exit_code == 0; }

    void TearDown() override {
        run_tovak({"watch", "stop"});  // never leave a daemon behind
        EngineTest::TearDown();
    }
};

TEST_F(WineWatch, DaemonLifecycle) {
    EXPECT_EQ(ok({"watch", "status"})["running_pid"], nullptr);

    const json started = ok({"watch", "start", "--interval-ms", "100"});
    EXPECT_EQ(started["started"], true);
    EXPECT_EQ(started["cache_path"], to_wine_path(tovak_dir() / "watch_cache.json"));
    const int pid = started["pid"].get<int>();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(runs(pid));
    EXPECT_EQ(ok({"watch", "status"})["running_pid"], pid);

    // Its first tick captures the screen and writes the cache: the window facts
    // and the whole screen's text (the OCR stand-in reads the test font only).
    json cache;
    for (int i = 0; i < 100 && cache.is_null(); ++i) {
        cache = ok({"watch", "status"})["cache"];
        if (cache.is_null()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(cache.is_object()) << "the daemon never wrote its cache";
    EXPECT_GE(cache["window_count"].get<int>(), 0);
    ASSERT_FALSE(cache["entries"].empty()) << cache.dump(2);
    EXPECT_EQ(cache["entries"][0]["bounds"]["width"], 1280) << cache.dump(2);
    EXPECT_EQ(cache["entries"][0]["bounds"]["height"], 1024) << cache.dump(2);

    const json stopped = ok({"watch", "stop"});
    EXPECT_EQ(stopped["previous_pid"], pid);
    EXPECT_TRUE(ends(pid));
    EXPECT_EQ(ok({"watch", "status"})["running_pid"], nullptr);
    EXPECT_FALSE(fs::exists(tovak_dir() / "watch.pid"));
    EXPECT_FALSE(fs::exists(tovak_dir() / "watch.stop"));
}

// Two starts at the same moment leave one daemon, the one the pid file names.
// They run a copy of tovak.exe under a name of this test's own, so that its
// daemons can be counted among the processes of the other tests.
TEST_F(WineWatch, TwoStartsAtOnceLeaveOneDaemon) {
    const std::string name = "tw" + std::to_string(::getpid());
    fs::copy_file(tovak_windows_exe(), dir() / (name + ".exe"));
    auto start = [&] { return run_wine(dir() / (name + ".exe"), {"-j", "watch", "start", "--no-ocr"}); };
    auto daemons = [&] {
        std::vector<int> out;
        const json listed = ok({"process", "list", "--query", name, "--limit", "1000"});
        for (const json& p : listed["processes"]) out.push_back(p["pid"].get<int>());
        return out;
    };
    // Whatever fails, no daemon of the copy stays behind.
    const std::shared_ptr<void> cleanup(nullptr, [&](void*) { run_tovak({"process", "kill", name}); });
    auto first = std::async(std::launch::async, start), second = std::async(std::launch::async, start);
    const ProcessResult a = first.get(), b = second.get();
    ASSERT_EQ(a.exit_code, 0) << describe(a);
    ASSERT_EQ(b.exit_code, 0) << describe(b);
    std::vector<int> running = daemons();
    for (int i = 0; i < 50 && running.size() > 1; ++i) {  // one stopped by the other start may still be ending
        std::this_thread::sleep_for(200ms);
        running = daemons();
    }
    ASSERT_EQ(running.size(), 1u) << json(running).dump();
    // Stopped by the same program: stop ends only a process that runs it.
    auto copy = [&](const std::string& word) {
        return command_result(run_wine(dir() / (name + ".exe"), {"-j", "watch", word}));
    };
    EXPECT_EQ(copy("status")["running_pid"], running[0]);
    EXPECT_EQ(copy("stop")["previous_pid"], running[0]);
    EXPECT_TRUE(ends(running[0]));
    EXPECT_TRUE(daemons().empty());
}

TEST_F(WineWatch, WithoutOcrTheCacheKeepsTheWindowFactsOnly) {
    const EnvOverrides no_ocr = {{"WINEDLLOVERRIDES", dll_overrides_plus("ocr_standin=d")}};
    const int pid = command_result(run_tovak({"watch", "start", "--interval-ms", "100"}, {}, 60s, no_ocr))["pid"];
    json cache;
    for (int i = 0; i < 100 && cache.is_null(); ++i) {
        cache = ok({"watch", "status"})["cache"];
        if (cache.is_null()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(cache.is_object()) << "the daemon never wrote its cache";
    EXPECT_EQ(cache["entries"], json::array());
    EXPECT_EQ(ok({"watch", "stop"})["previous_pid"], pid);
    EXPECT_TRUE(ends(pid));
}

TEST_F(WineWatch, EndsByItselfAndStalePidFilesAreToldApart) {
    const int timed = ok({"watch", "start", "--max-secs", "1", "--no-ocr"})["pid"].get<int>();
    EXPECT_TRUE(ends(timed));
    EXPECT_FALSE(fs::exists(tovak_dir() / "watch.pid"));

    // Ended outright from outside, it leaves its pid file: status tells that
    // id apart from a running daemon's until `watch stop` clears it.
    const int killed = ok({"watch", "start", "--no-ocr"})["pid"].get<int>();
    ASSERT_TRUE(runs(killed));
    EXPECT_EQ(ok({"watch", "status"})["running_pid"], killed);
    EXPECT_EQ(ok({"process", "kill", std::to_string(killed)})["count"], 1);
    EXPECT_TRUE(ends(killed));
    const json status = ok({"watch", "status"});
    EXPECT_EQ(status["running_pid"], nullptr);
    EXPECT_EQ(status["stale_pid"], killed);
    EXPECT_EQ(ok({"watch", "stop"})["previous_pid"], killed);
    EXPECT_EQ(ok({"watch", "status"})["running_pid"], nullptr);
    EXPECT_EQ(ok({"watch", "status"})["stale_pid"], nullptr);
}

// A pid file left by a daemon that is gone may name another copy of the program
// by now (ids are handed out anew): stop ends no process that holds no daemon.
TEST_F(WineWatch, StopLeavesAnotherCopyUnderAStaleIdAlone) {
    const std::string name = "tws" + std::to_string(::getpid());
    const fs::path copy = dir() / (name + ".exe");
    fs::copy_file(tovak_windows_exe(), copy);
    auto waiter = start_wine(copy, {"wait", "window", "--title", name + " never", "--timeout-ms", "60000"});
    int pid = 0;
    for (int i = 0; i < 100 && pid == 0; ++i) {
        const json listed = ok({"process", "list", "--query", name, "--limit", "10"});
        if (listed["count"] == 1) pid = listed["processes"][0]["pid"].get<int>();
        else std::this_thread::sleep_for(100ms);
    }
    ASSERT_GT(pid, 0);
    fs::create_directories(tovak_dir());
    write_file(tovak_dir() / "watch.pid", std::to_string(pid));

    // Stopped by the same program, which the waiting copy runs.
    const json stopped = command_result(run_wine(copy, {"-j", "watch", "stop"}));
    EXPECT_EQ(stopped["previous_pid"], pid);
    EXPECT_TRUE(runs(pid)) << "watch stop ended a process that was no daemon";
    EXPECT_FALSE(fs::exists(tovak_dir() / "watch.pid"));
    ok({"process", "kill", std::to_string(pid)});
    waiter->wait(30s);
}

// A daemon that cannot stay is reported at once, with the cause that
// --foreground gives, never as started.
TEST_F(WineWatch, StartReportsADaemonThatEndedAsItStartedWithItsCause) {
    EXPECT_EQ(tovak_error({"watch", "start", "--max-secs", "0", "--no-ocr"}),
              "The background watch daemon ended as it started");
    EXPECT_FALSE(fs::exists(tovak_dir() / "watch.pid"));

    write_file(dir() / "file", "x");
    const EnvOverrides env = {{"TOVAK_WATCH_PID_PATH", to_wine_path(dir() / "file" / "watch.pid")}};
    const std::string cause = tovak_error({"watch", "start", "--foreground", "--no-ocr"}, env);
    EXPECT_FALSE(cause.empty());
    EXPECT_EQ(tovak_error({"watch", "start", "--no-ocr"}, env), "The background watch daemon ended as it started: " + cause);
}

// The daemon's folder removed under it: it leaves rather than write its pid
// back beside a daemon started since, and stop ends the one that is left.
TEST_F(WineWatch, DaemonWhoseFolderIsRemovedMakesWay) {
    const int first = ok({"watch", "start", "--no-ocr", "--interval-ms", "100"})["pid"].get<int>();
    fs::remove_all(tovak_dir());
    EXPECT_TRUE(ends(first));
    EXPECT_FALSE(fs::exists(tovak_dir() / "watch.pid"));

    const int second = ok({"watch", "start", "--no-ocr", "--interval-ms", "100"})["pid"].get<int>();
    fs::remove_all(tovak_dir());
    const int third = ok({"watch", "start", "--no-ocr", "--interval-ms", "100"})["pid"].get<int>();
    EXPECT_TRUE(ends(second));
    std::this_thread::sleep_for(500ms);  // several ticks
    EXPECT_EQ(ok({"watch", "status"})["running_pid"], third);
    EXPECT_EQ(ok({"watch", "stop"})["previous_pid"], third);
    EXPECT_FALSE(runs(third)) << "stop answered before its daemon ended";
}

TEST_F(WineWatch, KnowledgeRoundTrip) {
    json j = ok({"kb", "set", "GIMP-2.10.exe", "--prefer-dark", "true", "--note", "k=v"});
    EXPECT_EQ(j["app"], "gimp");
    EXPECT_EQ(j["path"], to_wine_path(tovak_dir() / "knowledge.json"));
    j = ok({"knowledge", "set", "gimp", "--prefer-dark", "false"});
    EXPECT_EQ(j["entry"]["prefer_dark_ocr"], false);
    EXPECT_EQ(j["entry"]["notes"]["k"], "v");
    const json file = json::parse(read_file(tovak_dir() / "knowledge.json"));
    EXPECT_EQ(file["apps"]["gimp"]["prefer_dark_ocr"], false);
    EXPECT_EQ(ok({"knowledge", "list"})["count"], 1);
    EXPECT_EQ(ok({"knowledge", "clear"})["removed"], true);
    EXPECT_EQ(ok({"knowledge", "get", "gimp"})["found"], false);
}

// A write of the knowledge file that fails half-way (past a file size limit,
// as on a full disk) fails the command naming the file and the cause, and
// leaves the file as it was with no temporary file beside it.
TEST_F(WineWatch, AFailedKnowledgeWriteLeavesNoTemporaryFile) {
    ok({"kb", "set", "gimp", "--note", "k=v"});
    const std::string before = read_file(tovak_dir() / "knowledge.json");
    // The limit holds for what Wine runs; an ignored SIGXFSZ stays ignored across exec.
    const ProcessResult r = run_program(
        {"sh", "-c", "trap '' XFSZ; ulimit -f 2; exec wine \"$0\" \"$@\"", tovak_windows_exe().string(), "-j", "kb",
         "set", "gimp", "--note", "k=" + std::string(4000, 'x')},
        merge_env(wine_environment(), wine_env()), {}, 60s, dir().string());
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    const std::string error = parse_output(r).value("error", "");
    EXPECT_EQ(error.rfind("Failed to write ", 0), 0u) << error;
    EXPECT_NE(error.find("knowledge.json: "), std::string::npos) << error;
    EXPECT_EQ(read_file(tovak_dir() / "knowledge.json"), before);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tovak_dir())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"knowledge.json", "knowledge.json.lock"}));
}

}  // namespace
