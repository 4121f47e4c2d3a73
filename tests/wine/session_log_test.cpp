// tovak.exe under Wine: the envelope, the error report, the audit log and the
// session file, with many runs at once (file locks, replacements and appends
// between processes).
#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "session_file.h"
#include "json_output.h"
#include "text.h"
#include "wine.h"

using namespace tovak::test;
using Json = nlohmann::json;

namespace {

class WineSessionLog : public WineTest {
protected:
    // The pointer file's default place is the prefix's shared profile: keep it here.
    EnvOverrides extra() const {
        return {{"TOVAK_CALLER", "wine-test"}, {"QUILLON_POINTER", to_wine_path(dir() / "pointer.json")}};
    }
    ProcessResult run(const std::vector<std::string>& args) { return run_tovak(args, {}, 60s, extra()); }
    std::filesystem::path log_file() const { return storage_dir() / "logs" / "action_history.jsonl"; }
};

TEST_F(WineSessionLog, EnvelopeErrorsAndLog) {
    const std::string session = to_wine_path(dir() / "s.json");
    const ProcessResult r = run({"session", "path", "--session", session, "-j"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_TRUE(std::regex_match(r.out, std::regex("\\{\n  \"elapsed_ms\": \\d+\\.\\d{1,2},\n  \"ok\": true,\n"
                                                   "  \"path\": \".*\"\n\\}\n")))
        << r.out;
    EXPECT_EQ(parse_output(r)["path"], session);
    const std::string saved = read_file(dir() / "s.json");
    EXPECT_EQ(saved.find('\r'), std::string::npos);
    EXPECT_EQ(read_session_file(dir() / "s.json")["history"][0]["command"], "session path");

    write_file(dir() / "plain", "x");
    const std::string bad = to_wine_path(dir() / "plain" / "sub");
    const ProcessResult fj = run({"log", "set-dir", bad, "-j"});
    EXPECT_EQ(fj.exit_code, 1) << describe(fj);
    const Json e = parse_output(fj);
    EXPECT_EQ(e["ok"], false);
    const ProcessResult fp = run({"log", "set-dir", bad});
    EXPECT_EQ(fp.exit_code, 1);
    EXPECT_EQ(fp.out, "");
    EXPECT_EQ(fp.err, "Error: " + e["error"].get<std::string>() + "\n");

    const std::string log = read_file(log_file());
    EXPECT_EQ(log.find('\r'), std::string::npos);
    const auto lines = split_lines(log);
    ASSERT_EQ(lines.size(), 3u);
    const Json first = Json::parse(lines[0]);
    EXPECT_EQ(first["caller"], "wine-test");
    EXPECT_EQ(first["category"], "session");
    EXPECT_EQ(first["ok"], true);
    EXPECT_EQ(Json::parse(lines[2])["ok"], false);
}

// Windows names that are no usable folder (a device, a drive that does not
// exist) and a folder in place of config.json fail naming the path and leave
// the pointer, so later records still reach the log.
TEST_F(WineSessionLog, SetDirIntoUnusableFoldersKeepsThePointer) {
    const ProcessResult first = run({"log", "set-dir", to_wine_path(dir() / "first"), "-j"});
    ASSERT_EQ(first.exit_code, 0) << describe(first);
    const std::string pointer = read_file(dir() / "pointer.json");
    std::filesystem::create_directories(dir() / "cfg" / "config.json");
    for (const std::string& target : {std::string("CON"), std::string("NUL"), std::string("Q:\\missing\\root"),
                                      to_wine_path(dir() / "cfg")}) {
        const ProcessResult r = run({"log", "set-dir", target, "-j"});
        EXPECT_EQ(r.exit_code, 1) << target << "\n" << describe(r);
        const std::string error = parse_output(r).value("error", "");
        EXPECT_NE(error.find(target), std::string::npos) << error;
        EXPECT_EQ(read_file(dir() / "pointer.json"), pointer) << target;
    }
    ASSERT_EQ(run({"session", "path"}).exit_code, 0);
    const auto lines = split_lines(read_file(dir() / "first" / "logs" / "action_history.jsonl"));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(Json::parse(lines.back())["command"], "session path");
}

TEST_F(WineSessionLog, ConcurrentRunsKeepTheLogAndSessionWhole) {
    constexpr int kRuns = 30;
    std::vector<std::unique_ptr<Subprocess>> runs;
    for (int i = 0; i < kRuns; ++i) runs.push_back(start_wine(tovak_windows_exe(), {"session", "status"}, extra()));
    for (auto& p : runs) {
        const ProcessResult r = p->wait(120s);
        EXPECT_EQ(r.exit_code, 0) << describe(r);
    }
    const std::string text = read_file(log_file());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kRuns);
    for (const auto& line : split_lines(text)) EXPECT_EQ(Json::parse(line)["command"], "session status") << line;
    // Each run's history entry joined what the others had saved.
    const Json saved = read_session_file(session_file());
    EXPECT_EQ(saved["history"].size(), static_cast<size_t>(kRuns));
}

}  // namespace
