// tovak.exe under Wine: the envelope, the error report, the audit log and the
// session file, with many runs at once (file locks, replacements and appends
// between processes).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <regex>
#include <thread>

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

// A FIFO of the Linux side in the log's place is no log to clear: the windows
// build refuses it as the linux one does, rather than report an empty log
// started, and leaves it there.
TEST_F(WineSessionLog, ClearRefusesALogThatIsNoRegularFile) {
    std::filesystem::create_directories(log_file().parent_path());
    ASSERT_EQ(::mkfifo(log_file().c_str(), 0600), 0);
    const ProcessResult r = run({"log", "clear", "-j"});
    ASSERT_EQ(r.exit_code, 1) << describe(r);
    const std::string log = to_wine_path(log_file());
    EXPECT_EQ(parse_output(r)["error"], "Failed to create the log '" + log + "': '" + log + "' is not a regular file");
    struct stat st {};
    ASSERT_EQ(::lstat(log_file().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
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

// The content of each file in `folder` whose name begins with `prefix`.
std::map<std::string, std::string> files_of(const std::filesystem::path& folder, const std::string& prefix) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && e.is_regular_file()) out[name] = read_file(e.path());
    }
    return out;
}

// Sessions whose names share a stem (work.json, work.txt, work) in one folder,
// each rewritten over and over by a REPL of its own at the same time: each
// keeps its own record, and no run meets another's temporary file (a "Sharing
// violation" under Windows). A copy of one reads the parts it names and
// writes its own, leaving the original's as they were; a damaged one is kept
// aside with its parts.
TEST_F(WineSessionLog, SessionsSharingAStemCopiedOrDamagedKeepTheirOwn) {
    constexpr size_t kEach = 8;
    const std::vector<std::string> names = {"work.json", "work.txt", "work"};
    auto session_args = [&](const std::string& name, std::vector<std::string> args) {
        args.insert(args.begin(), {"--session", to_wine_path(dir() / name)});
        return args;
    };
    std::string lines;
    for (int i = 0; i < 40; ++i) lines += "session clear\n";  // each writes the whole session file
    for (size_t i = 0; i < kEach; ++i) lines += "session status\n";
    std::vector<ProcessResult> results(names.size());
    std::vector<std::thread> repls;
    for (size_t i = 0; i < names.size(); ++i)
        repls.emplace_back([&, i] {
            results[i] = run_wine(tovak_windows_exe(), session_args(names[i], {}), lines, 120s, extra());
        });
    for (auto& t : repls) t.join();
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(results[i].exit_code, 0) << describe(results[i]);
        EXPECT_EQ(results[i].err, "") << describe(results[i]);
        EXPECT_EQ(read_session_file(dir() / names[i])["history"].size(), kEach + 1) << names[i];
    }

    std::filesystem::copy_file(dir() / "work.json", dir() / "copy.json");
    const auto originals = files_of(dir(), "work.json.");
    const ProcessResult copied = run(session_args("copy.json", {"session", "history", "-j"}));
    ASSERT_EQ(copied.exit_code, 0) << describe(copied);
    EXPECT_EQ(parse_output(copied)["count"], kEach + 1);
    EXPECT_EQ(read_session_file(dir() / "copy.json")["history"].size(), kEach + 2);
    EXPECT_EQ(Json::parse(read_file(dir() / "copy.json"))["history"].get<std::string>().rfind("copy.json.", 0), 0u);
    EXPECT_EQ(files_of(dir(), "work.json."), originals);

    const std::string history_name = Json::parse(read_file(dir() / "work.txt"))["history"];
    const std::string history = read_file(dir() / history_name);
    write_file(dir() / "work.txt", "{\"version\": \"1.0.0\", \"history\": \"" + history_name + "\"");
    const ProcessResult damaged = run(session_args("work.txt", {"session", "status"}));
    EXPECT_EQ(damaged.exit_code, 0) << describe(damaged);
    EXPECT_NE(damaged.err.find("could not be read; it was kept with the files it names in"), std::string::npos)
        << damaged.err;
    std::vector<std::filesystem::path> kept;
    for (const auto& e : std::filesystem::directory_iterator(dir()))
        if (e.path().filename().string().rfind("work.txt.unreadable_", 0) == 0) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0] / history_name), history);
    EXPECT_EQ(read_session_file(dir() / "work.txt")["history"].size(), 1u);
}

// An old session file holding a large ref table itself loads, and its next
// save moves the table to a file of its own; that file cut short is not
// counted, and is moved aside under a name the warning gives.
TEST_F(WineSessionLog, OldSessionMovesItsTableOutAndACutPartIsKeptAside) {
    Json refs = Json::object();
    for (int i = 1; i <= 500; ++i) {
        const std::string ref = "@w" + std::to_string(i);
        refs[ref] = {{"ref", ref}, {"text", std::string(60, 'x')}, {"rect", {{"x", i}, {"y", 10}}}};
    }
    write_file(session_file(), Json{{"version", "1.0.0"}, {"updated_at", 1.5}, {"active_window_title", ""},
                                    {"ui_refs", Json::object()}, {"ocr_refs", Json::object()}, {"web_refs", refs},
                                    {"undo_stack", Json::array()}, {"redo_stack", Json::array()},
                                    {"history", Json::array()}}
                                   .dump());
    const ProcessResult first = run({"session", "status", "-j"});
    ASSERT_EQ(first.exit_code, 0) << describe(first);
    EXPECT_EQ(parse_output(first)["web_ref_count"], 500);
    const std::string name = Json::parse(read_file(session_file()))["web_refs"];
    EXPECT_EQ(read_session_file(session_file())["web_refs"], refs);

    std::filesystem::resize_file(dir() / name, 100);
    const ProcessResult cut = run({"session", "status", "-j"});
    ASSERT_EQ(cut.exit_code, 0) << describe(cut);
    EXPECT_EQ(parse_output(cut)["web_ref_count"], 0);
    EXPECT_FALSE(std::filesystem::exists(dir() / name));
    std::vector<std::string> kept;
    for (const auto& e : std::filesystem::directory_iterator(dir()))
        if (e.path().filename().string().rfind(name + ".unreadable_", 0) == 0) kept.push_back(e.path().filename());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(dir() / kept[0]), 100u);
    EXPECT_NE(cut.err.find("it was kept as '" + to_wine_path(dir() / kept[0]) + "'"), std::string::npos) << cut.err;
    EXPECT_TRUE(Json::parse(read_file(session_file()))["web_refs"].is_object());
}

// Among many files beside a session file (logs, pictures, a JSON file over
// the bound of what is read, which is not opened, and a link to a folder), a
// copy of it keeps the part files it names; without one they go.
TEST_F(WineSessionLog, CopiesAmongManyFilesKeepTheirRefs) {
    namespace fs = std::filesystem;
    Json refs = Json::object();
    for (int i = 1; i <= 500; ++i) {
        const std::string ref = "@w" + std::to_string(i);
        refs[ref] = {{"ref", ref}, {"text", std::string(60, 'x')}, {"rect", {{"x", i}, {"y", 10}}}};
    }
    const std::string old_session = Json{{"version", "1.0.0"}, {"updated_at", 1.5}, {"active_window_title", ""},
                                         {"ui_refs", Json::object()}, {"ocr_refs", Json::object()},
                                         {"web_refs", refs}, {"undo_stack", Json::array()},
                                         {"redo_stack", Json::array()}, {"history", Json::array()}}
                                        .dump();
    const std::string log(3000, 'l');
    const std::string picture = "\x89PNG\r\n\x1a\n" + std::string(3000, '\x7f');
    for (const bool copied : {false, true}) {
        SCOPED_TRACE(copied ? "a copy" : "no copy");
        const fs::path folder = dir() / (copied ? "copied" : "alone");
        fs::create_directories(folder / "archive");
        for (int i = 0; i < 200; ++i)
            write_file(folder / ((i % 2 ? "run-" : "shot-") + std::to_string(i) + (i % 2 ? ".log" : ".png")),
                       i % 2 ? log : picture);
        write_file(folder / "huge.json", "{\"a\": \"" + std::string(2 << 20, 'x') + "\"}");
        fs::create_symlink(folder / "archive", folder / "archive-link.json");
        const fs::path session = folder / "session.json";
        write_file(session, old_session);
        auto session_run = [&](const std::string& command) {
            const ProcessResult r = run({"--session", to_wine_path(session), "session", command, "-j"});
            EXPECT_EQ(r.exit_code, 0) << describe(r);
            EXPECT_EQ(r.err, "") << describe(r);
            return parse_output(r);
        };
        ASSERT_EQ(session_run("status")["web_ref_count"], 500);
        const std::string text = read_file(session);
        const fs::path refs_file = folder / Json::parse(text)["web_refs"].get<std::string>();
        if (copied) write_file(folder / "session.json.bak", text);
        session_run("clear");
        EXPECT_EQ(session_run("status")["web_ref_count"], 0);
        EXPECT_EQ(fs::exists(refs_file), copied);
    }
}

}  // namespace
