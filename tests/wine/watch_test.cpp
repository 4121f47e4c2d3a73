// The watch daemon of tovak.exe under Wine: a detached copy of the program
// that captures the screen in the background, managed through its pid and
// stop files; and the knowledge store edited by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "fixture_log.h"
#include "json_output.h"
#include "text.h"
#include "wine.h"

using namespace tovak::test;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class WineWatch : public WineTest {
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
        WineTest::TearDown();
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

    // Its first tick captures the screen and writes the cache: the window facts,
    // and no entries since Wine has no OCR engine.
    json cache;
    for (int i = 0; i < 100 && cache.is_null(); ++i) {
        cache = ok({"watch", "status"})["cache"];
        if (cache.is_null()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(cache.is_object()) << "the daemon never wrote its cache";
    EXPECT_GE(cache["window_count"].get<int>(), 0);
    EXPECT_EQ(cache["entries"], json::array());

    const json stopped = ok({"watch", "stop"});
    EXPECT_EQ(stopped["previous_pid"], pid);
    EXPECT_TRUE(ends(pid));
    EXPECT_EQ(ok({"watch", "status"})["running_pid"], nullptr);
    EXPECT_FALSE(fs::exists(tovak_dir() / "watch.pid"));
    EXPECT_FALSE(fs::exists(tovak_dir() / "watch.stop"));
}

TEST_F(WineWatch, EndsByItselfAndStalePidFilesStayReported) {
    const int timed = ok({"watch", "start", "--max-secs", "1", "--no-ocr"})["pid"].get<int>();
    EXPECT_TRUE(ends(timed));
    EXPECT_FALSE(fs::exists(tovak_dir() / "watch.pid"));

    // Ended from outside: the recorded id stays reported until `watch stop`.
    const int killed = ok({"watch", "start", "--no-ocr"})["pid"].get<int>();
    ASSERT_TRUE(runs(killed));
    EXPECT_EQ(ok({"process", "kill", std::to_string(killed)})["count"], 1);
    EXPECT_TRUE(ends(killed));
    EXPECT_EQ(ok({"watch", "status"})["running_pid"], killed);
    EXPECT_EQ(ok({"watch", "stop"})["previous_pid"], killed);
    EXPECT_EQ(ok({"watch", "status"})["running_pid"], nullptr);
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

}  // namespace
