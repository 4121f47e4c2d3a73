// `knowledge` and `watch` of the linux build: the knowledge store edited by
// hand, and the watch daemon's life from start to stop (the linux build cannot
// capture the screen, so its daemon ticks without writing the cache).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "isolated_env.h"
#include "json_output.h"
#include "text.h"

using namespace tovak::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Whether a process runs (a zombie waiting for its reaper does not).
bool alive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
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
    EXPECT_TRUE(alive(pid));
    EXPECT_EQ(ok({"watch", "status"})["running_pid"], pid);  // recorded before start returns

    // A second start stops the first daemon before launching its own.
    const int second = ok({"watch", "start"})["pid"].get<int>();
    EXPECT_NE(second, pid);
    EXPECT_TRUE(eventually([&] { return !alive(pid); }));
    EXPECT_TRUE(alive(second));
    EXPECT_EQ(ok({"watch", "status"})["running_pid"], second);

    json stopped = ok({"watch", "stop"});
    EXPECT_EQ(stopped, (json{{"ok", true}, {"elapsed_ms", stopped["elapsed_ms"]}, {"stopped", true},
                             {"previous_pid", second}}));
    EXPECT_TRUE(eventually([&] { return !alive(second); }));
    EXPECT_FALSE(fs::exists(pid_file));
    EXPECT_EQ(ok({"watch", "status"})["running_pid"], nullptr);
    EXPECT_EQ(ok({"watch", "stop"})["previous_pid"], nullptr);
}

TEST_F(CliKnowledgeWatch, DaemonEndsByItselfAndStalePidFilesStayReported) {
    // --max-secs: the daemon leaves on its own and removes its pid file.
    const int pid = ok({"watch", "start", "--max-secs", "1"})["pid"].get<int>();
    EXPECT_TRUE(eventually([&] { return !alive(pid); }));
    EXPECT_TRUE(eventually([&] { return !fs::exists(tovak_dir() / "watch.pid"); }));

    // The stop file ends it cleanly at its next tick.
    const int cooperative = ok({"watch", "start"})["pid"].get<int>();
    write_file(tovak_dir() / "watch.stop", "");
    EXPECT_TRUE(eventually([&] { return !alive(cooperative); }));
    EXPECT_TRUE(eventually([&] { return !fs::exists(tovak_dir() / "watch.stop"); }));
    EXPECT_FALSE(fs::exists(tovak_dir() / "watch.pid"));

    // Killed from outside: status still reports what was recorded; stop clears it.
    const int killed = ok({"watch", "start"})["pid"].get<int>();
    ::kill(killed, SIGKILL);
    EXPECT_TRUE(eventually([&] { return !alive(killed); }));
    EXPECT_EQ(ok({"watch", "status"})["running_pid"], killed);
    EXPECT_EQ(ok({"watch", "stop"})["previous_pid"], killed);
    EXPECT_FALSE(fs::exists(tovak_dir() / "watch.pid"));

    // The foreground daemon with --max-secs 0 leaves before its first tick.
    json fg = ok({"watch", "start", "--foreground", "--max-secs", "0"});
    EXPECT_EQ(fg["ticks"], 0);
    EXPECT_EQ(fg["snapshots_computed"], 0);
    EXPECT_FALSE(fs::exists(tovak_dir() / "watch_cache.json"));
}

}  // namespace
