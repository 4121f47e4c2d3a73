// log list, log stats and log clear over prepared log files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/action_log/action_log.h"
#include "env_guard.h"
#include "scratch_dir.h"

namespace tovak::action_log {
namespace {

class LogQuery : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("HOME", dir.file("home"));
        env.set("QUILLON_POINTER", dir.file("pointer.json"));
        env.set("QUILLON_STORAGE_DIR", dir.file("root"));
        log = action_log_path();
    }
    static std::string line(const std::string& category, bool ok, const std::string& ts, const std::string& cmd) {
        return Json{{"category", category}, {"ok", ok}, {"timestamp", ts}, {"command", cmd}, {"caller", "cli"}}.dump() +
               "\n";
    }
    test::ScratchDir dir;
    test::EnvGuard env;
    std::string log;
};

TEST_F(LogQuery, NoLogYet) {
    const Json list = query_log(30, std::nullopt, std::nullopt, false, std::nullopt);
    EXPECT_EQ(list["total_matched"], 0);
    EXPECT_EQ(list["count"], 0);
    EXPECT_EQ(list["entries"], Json::array());
    EXPECT_EQ(list["log_path"], log);
    const Json stats = log_stats();
    EXPECT_EQ(stats["total_events"], 0);
    EXPECT_EQ(stats["by_category"], Json::object());
    const Json cleared = clear_log();
    EXPECT_EQ(cleared["archived_to"], nullptr);
    EXPECT_EQ(test::read_bytes(log), "");
    EXPECT_EQ(clear_log()["archived_to"], nullptr);  // empty log: nothing archived
}

TEST_F(LogQuery, LimitKeepsTheNewestInFileOrder) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += line("window", true, "2024-03-14T10:00:00+09:00", "c" + std::to_string(i));
    test::write_bytes(log, text);
    Json j = query_log(30, std::nullopt, std::nullopt, false, std::nullopt);
    EXPECT_EQ(j["total_matched"], 40);
    EXPECT_EQ(j["count"], 30);
    EXPECT_EQ(j["entries"][0]["command"], "c10");
    EXPECT_EQ(j["entries"][29]["command"], "c39");
    j = query_log(0, std::nullopt, std::nullopt, false, std::nullopt);
    EXPECT_EQ(j["count"], 1);
    EXPECT_EQ(j["entries"][0]["command"], "c39");
}

TEST_F(LogQuery, FiltersAndUnreadableLines) {
    test::write_bytes(log, line("window", true, "2024-03-13T23:59:59+09:00", "window focus") + "\r\n   \n" +
                               line("web", false, "2024-03-14T00:00:01+09:00", "web open") +
                               "{\"a\":1} {\"b\":2}\n{\"trunc\n42\n" +
                               "{\"ok\":\"false\",\"category\":\"WEB\",\"note\":\"C:\\\\x\"}\r\n" +
                               line("log", false, "2024-03-15T00:00:00+09:00", "log list"));
    auto list = [](std::optional<std::string> grep, std::optional<std::string> cat, bool errors,
                   std::optional<std::string> since) { return query_log(30, grep, cat, errors, since); };
    EXPECT_EQ(list({}, {}, false, {})["total_matched"], 5);  // two unreadable lines skipped, 42 counts
    EXPECT_EQ(list({}, std::string("WEB"), false, {})["total_matched"], 2);
    EXPECT_EQ(list({}, std::string(""), false, {})["total_matched"], 1);  // only the bare number
    EXPECT_EQ(list({}, {}, true, {})["total_matched"], 2);              // "false" as text is no failure
    EXPECT_EQ(list({}, {}, false, std::string("2024-03-14"))["total_matched"], 2);
    EXPECT_EQ(list(std::string("FOCUS"), {}, false, {})["total_matched"], 1);
    EXPECT_EQ(list(std::string("c:\\\\x"), {}, false, {})["total_matched"], 1);  // the line as stored
    EXPECT_EQ(list(std::string("category"), std::string("web"), true, std::string("2024"))["entries"][0]["command"],
              "web open");

    const Json stats = log_stats();
    EXPECT_EQ(stats["total_events"], 5);
    EXPECT_EQ(stats["error_events"], 2);
    EXPECT_EQ(stats["by_category"], (Json{{"window", 1}, {"web", 1}, {"WEB", 1}, {"log", 1}, {"other", 1}}));
    EXPECT_EQ(stats["by_caller"], (Json{{"cli", 5}}));
}

// A line with text after a NUL byte, or one longer than any record (64 MB),
// is passed over like any unreadable line, and the records after it count.
TEST_F(LogQuery, NulBytesAndOverlongLinesArePassedOver) {
    std::string first = line("web", true, "2024-03-14T00:00:01+09:00", "web open");
    first.insert(first.size() - 1, std::string("\0garbage", 8));
    std::string text = first + std::string((64u << 20) + 10, 'x') + "\n" +
                       line("window", true, "2024-03-14T00:00:02+09:00", "window list");
    text.pop_back();  // the last line ends without a line feed
    test::write_bytes(log, text);
    const Json j = query_log(30, std::nullopt, std::nullopt, false, std::nullopt);
    EXPECT_EQ(j["total_matched"], 1);
    EXPECT_EQ(j["entries"][0]["command"], "window list");
    EXPECT_EQ(log_stats()["total_events"], 1);
}

// A FIFO in the log's place is not read: a reader would wait for a writer.
TEST_F(LogQuery, AFifoInTheLogsPlaceReadsAsNoLog) {
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    EXPECT_EQ(log_stats()["total_events"], 0);
    EXPECT_EQ(query_log(30, std::nullopt, std::nullopt, false, std::nullopt)["total_matched"], 0);
}

TEST_F(LogQuery, InvalidUtf8HidesEverythingAfterIt) {
    test::write_bytes(log, line("a", true, "t", "one") + "{\"x\":\"\xFF\"}\n" + line("b", true, "t", "two"));
    EXPECT_EQ(query_log(30, std::nullopt, std::nullopt, false, std::nullopt)["total_matched"], 1);
    EXPECT_EQ(log_stats()["total_events"], 1);
}

TEST_F(LogQuery, ClearArchivesUnderTheLocalTimeAndNeverOverwrites) {
    test::write_bytes(log, line("a", true, "t", "one"));
    const Json first = clear_log();
    ASSERT_TRUE(first["archived_to"].is_string());
    const std::string archived = first["archived_to"];
    EXPECT_EQ(test::read_bytes(archived), line("a", true, "t", "one"));
    EXPECT_EQ(test::read_bytes(log), "");
    const std::string name = std::filesystem::path(archived).filename().string();
    EXPECT_EQ(name.size(), std::string("action_history_20240314_182653.jsonl").size()) << name;

    test::write_bytes(log, line("b", true, "t", "two"));
    const Json second = clear_log();
    EXPECT_NE(second["archived_to"], first["archived_to"]);
    EXPECT_EQ(test::read_bytes(archived), line("a", true, "t", "one"));
}

}  // namespace
}  // namespace tovak::action_log
