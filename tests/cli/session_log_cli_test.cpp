// The runner end to end with the session and log commands: envelope, errors,
// audit records, redaction, history, and concurrent runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "session_file.h"
#include "isolated_env.h"
#include "json_output.h"
#include "loopback_server.h"
#include "paths.h"
#include "text.h"

using namespace tovak::test;
using Json = nlohmann::json;

namespace {

class SessionLogCli : public IsolatedEnv {
protected:
    // Records name a known caller; the pointer file stays in the test folder.
    EnvOverrides extra() const {
        return {{"TOVAK_CALLER", "cli-test"}, {"QUILLON_POINTER", (dir() / "pointer.json").string()}};
    }
    ProcessResult run(const std::vector<std::string>& args, const EnvOverrides& more = {}) {
        return run_tovak(args, {}, 30s, merge_env(extra(), more));
    }
    // Runs with -j and expects success.
    Json ok(std::vector<std::string> args) {
        args.push_back("-j");
        const ProcessResult r = run(args);
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        return parse_output(r);
    }
    std::filesystem::path log_file() const { return storage_dir() / "logs" / "action_history.jsonl"; }
    std::vector<Json> records() const {
        std::vector<Json> out;
        for (const auto& line : split_lines(read_file(log_file()))) out.push_back(Json::parse(line));
        return out;
    }
    std::string path(const std::string& name) const { return (dir() / name).string(); }
};

TEST_F(SessionLogCli, SuccessPrintsTheEnvelopeAndIsLogged) {
    const std::string session = path("s.json");
    const ProcessResult r = run({"session", "path", "--session", session, "-j"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m,
                                 std::regex("\\{\n  \"elapsed_ms\": \\d+\\.\\d{1,2},\n  \"ok\": true,\n"
                                            "  \"path\": \"(.*)\"\n\\}\n")))
        << r.out;
    EXPECT_EQ(m[1].str(), session);

    const Json list = ok({"log", "list"});
    ASSERT_EQ(list["count"], 1);
    const Json& rec = list["entries"][0];
    EXPECT_EQ(rec["command"], "session path");
    EXPECT_EQ(rec["category"], "session");
    EXPECT_EQ(rec["caller"], "cli-test");
    EXPECT_EQ(rec["argv"], (Json{"--session", session, "-j", "session", "path"}));
    EXPECT_EQ(rec["ok"], true);
    EXPECT_EQ(rec["summary"], "ok");
    EXPECT_EQ(rec.find("error"), rec.end());
    EXPECT_TRUE(std::regex_match(rec["timestamp"].get<std::string>(),
                                 std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{3}|\\.\\d{6}|\\.\\d{9})?"
                                            "[+-]\\d\\d:\\d\\d")));

    // the session got its history entry and was saved, without a final newline
    const std::string saved_text = read_file(session);
    const Json saved = read_session_file(session);
    ASSERT_EQ(saved["history"].size(), 1u);
    EXPECT_EQ(saved["history"][0]["command"], "session path");
    EXPECT_EQ(saved_text.back(), '}');
}

TEST_F(SessionLogCli, FailureReportsTheErrorAndLogsIt) {
    write_file(dir() / "plain", "x");
    const std::string target = path("plain/sub");

    const ProcessResult json = run({"log", "set-dir", target, "--json"});
    EXPECT_EQ(json.exit_code, 1) << describe(json);
    EXPECT_EQ(json.err, "");
    const Json e = parse_output(json);
    EXPECT_EQ(e.size(), 3u);
    EXPECT_EQ(e["ok"], false);
    EXPECT_TRUE(e["elapsed_ms"].is_number());
    const std::string message = e["error"];
    EXPECT_NE(message, "");

    const ProcessResult plain = run({"log", "set-dir", target});
    EXPECT_EQ(plain.exit_code, 1);
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(plain.err, "Error: " + message + "\n");

    const std::vector<Json> recs = records();
    ASSERT_EQ(recs.size(), 2u);
    for (const Json& rec : recs) {
        EXPECT_EQ(rec["ok"], false);
        EXPECT_EQ(rec["summary"], "error");
        EXPECT_EQ(rec["error"], message);
        EXPECT_EQ(rec["category"], "log");
    }
    // no history entry after an error
    EXPECT_TRUE(read_session_file(session_file())["history"].empty());
}

TEST_F(SessionLogCli, ArgumentErrorsHelpAndVersionAreNotLogged) {
    const ProcessResult alone = run({"session"});
    EXPECT_EQ(alone.exit_code, 2);
    EXPECT_EQ(alone.out, "");
    EXPECT_NE(alone.err.find("Usage"), std::string::npos);
    EXPECT_EQ(run({"log", "list", "--limit", "-5"}).exit_code, 2);
    EXPECT_EQ(run({"session", "history", "--help"}).exit_code, 0);
    EXPECT_FALSE(std::filesystem::exists(log_file()));
}

TEST_F(SessionLogCli, SecretsNeverReachTheLog) {
    // Options of the grammar that carry secrets, in both forms and at the end of
    // the line; the command fails here (no Windows), which is logged all the same.
    const std::string sentinel = "S3NT1NEL-secret";
    run({"resume", "autologon", "--disable", "--password", sentinel, "-j"});
    run({"resume", "autologon", "--disable", "--password=" + sentinel, "-j"});
    // The secrets of an address, in the arguments and in the error that names it.
    const std::string address = "https://u:" + sentinel + "1@127.0.0.1:" + std::to_string(free_loopback_port()) +
                                "/x.exe?access_token=" + sentinel + "2&api_key=" + sentinel + "3#id_token=" + sentinel;
    run({"app", "install", address, "-j"});
    const std::string text = read_file(log_file());
    EXPECT_EQ(text.find(sentinel), std::string::npos) << text;
    const std::vector<Json> recs = records();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_NE(recs[2]["error"].get<std::string>().find("Failed to download installer from 'https://u:***REDACTED***@"),
              std::string::npos)
        << recs[2];
    EXPECT_EQ(recs[0]["argv"], (Json{"-j", "resume", "autologon", "--disable", "--password", "***REDACTED***"}));
    EXPECT_EQ(recs[1]["argv"], (Json{"-j", "resume", "autologon", "--disable", "--password=***REDACTED***"}));
}

TEST_F(SessionLogCli, SessionCommands) {
    Json st = ok({"session", "status"});
    EXPECT_EQ(st["history_count"], 0);
    EXPECT_EQ(st["active_hwnd"], nullptr);
    EXPECT_EQ(st["session_path"], session_file().string());

    EXPECT_EQ(ok({"session", "undo"})["message"], "Nothing to undo");
    EXPECT_EQ(ok({"session", "redo"})["message"], "Nothing to redo");
    const Json h = ok({"session", "history", "-n", "1"});
    EXPECT_EQ(h["count"], 1);
    EXPECT_EQ(h["history"][0]["command"], "session redo");  // the last one before this command
    EXPECT_EQ(ok({"session", "history", "--limit=0"})["count"], 0);
    EXPECT_EQ(ok({"session", "history"})["count"], 5);

    // an entry of a kind that changes nothing still moves between the stacks
    Json file = Json::parse(read_file(session_file()));
    file["undo_stack"] = Json::array({Json{{"kind", "note"}, {"before", 1}, {"after", 2}}});
    write_file(session_file(), file.dump());
    const Json undone = ok({"session", "undo"});
    EXPECT_EQ(undone["undone"], true);
    EXPECT_EQ(undone["remaining_undo"], 0);
    EXPECT_EQ(ok({"session", "status"})["redo_depth"], 1);

    // A restore that did not take effect (this build has no clipboard) fails
    // the command; the entry has moved all the same, so the next one is reachable.
    file = Json::parse(read_file(session_file()));
    file["undo_stack"] = Json::array({Json{{"kind", "clipboard"}, {"before", "old"}, {"after", "new"}}});
    file["redo_stack"] = Json::array();
    write_file(session_file(), file.dump());
    for (const char* word : {"undo", "redo"}) {
        const ProcessResult r = run({"session", word});
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(r.err, std::string("Error: Could not ") + word +
                             " the clipboard change: Clipboard access requires Windows; the entry is now on the " +
                             (word == std::string("undo") ? "redo" : "undo") + " stack\n");
        const Json moved = read_session_file(session_file());
        EXPECT_EQ(moved["undo_stack"].size(), word == std::string("undo") ? 0u : 1u) << word;
        EXPECT_EQ(moved["redo_stack"].size(), word == std::string("undo") ? 1u : 0u) << word;
    }

    EXPECT_EQ(ok({"session", "clear"})["cleared"], true);
    st = ok({"session", "status"});
    EXPECT_EQ(st["history_count"], 1);  // the clear command's own entry
    EXPECT_EQ(st["redo_depth"], 0);

    // a bad session file: the command runs on a fresh record and replaces the file
    write_file(session_file(), "{\"version\": \"1.0.0\"} trailing");
    EXPECT_EQ(ok({"session", "status"})["history_count"], 0);
    EXPECT_EQ(read_session_file(session_file())["history"].size(), 1u);

    // without --session and QUILLON_SESSION: the default folder in the profile
    const ProcessResult r = run({"session", "path", "-j"}, {{"QUILLON_SESSION", "   "}});
    EXPECT_EQ(parse_output(r)["path"], (home() / ".quillon" / "session.json").string()) << describe(r);
}

TEST_F(SessionLogCli, LogCommands) {
    const Json cfg = ok({"log", "config"});
    EXPECT_EQ(cfg["storage_dir"], storage_dir().string());
    EXPECT_EQ(cfg["config"]["version"], "2.0.0");
    EXPECT_TRUE(std::filesystem::is_regular_file(storage_dir() / "config.json"));

    ok({"session", "status"});
    const Json stats = ok({"log", "stats"});
    EXPECT_EQ(stats["total_events"], 2);
    EXPECT_EQ(stats["by_category"], (Json{{"log", 1}, {"session", 1}}));
    EXPECT_EQ(stats["by_caller"], (Json{{"cli-test", 2}}));
    EXPECT_EQ(ok({"log", "list", "--category", "SESSION"})["total_matched"], 1);

    const Json cleared = ok({"log", "clear"});
    EXPECT_TRUE(cleared["archived_to"].is_string());
    const Json after = ok({"log", "list"});
    EXPECT_EQ(after["total_matched"], 1);  // only the clear command's own record
    EXPECT_EQ(after["entries"][0]["command"], "log clear");

    const Json moved = ok({"log", "set-dir", path("moved")});
    EXPECT_EQ(moved["updated"], true);
    EXPECT_EQ(moved["config"]["storage_dir"], path("moved"));
    EXPECT_EQ(ok({"log", "config"})["storage_dir"], path("moved"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir() / "moved" / "logs" / "action_history.jsonl"));
}

// A FIFO in the log's place is no log: `log clear` fails at once naming it,
// leaves it where it is, and the commands after it still finish (their
// records have nowhere to go, and nothing waits for a reader).
TEST_F(SessionLogCli, ClearRefusesALogThatIsNoRegularFile) {
    std::filesystem::create_directories(log_file().parent_path());
    ASSERT_EQ(::mkfifo(log_file().c_str(), 0600), 0);
    const ProcessResult cleared = run({"log", "clear", "-j"}, {});
    ASSERT_EQ(cleared.exit_code, 1) << describe(cleared);
    const std::string log = log_file().string();
    EXPECT_EQ(parse_output(cleared)["error"],
              "Failed to create the log '" + log + "': '" + log + "' is not a regular file");
    struct stat st {};
    ASSERT_EQ(::lstat(log.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(log_file().parent_path()), {}), 1);

    EXPECT_EQ(ok({"session", "path"})["path"], session_file().string());
    EXPECT_EQ(ok({"log", "stats"})["total_events"], 0);
}

// `log list` holds the newest matching records its limit asks for, not every
// match: on a log of large records its memory stays near that of an empty log.
TEST_F(SessionLogCli, LogListMemoryFollowsItsLimit) {
    // Memory the sanitizer holds back after it was freed would hide what the program holds.
    const EnvOverrides run_env = merge_env(merge_env(env(), extra()), {{"ASAN_OPTIONS", "quarantine_size_mb=0"}});
    auto peak_kb = [&] {
        const ProcessResult r = run_program(
            {TOVAK_TEST_PEAK_MEMORY, tovak_exe().string(), "log", "list", "-n", "1", "--category", "web"}, run_env, {},
            90s, dir().string());
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        return std::stol("0" + r.out);
    };
    std::filesystem::create_directories(log_file().parent_path());
    write_file(log_file(), "");
    const long empty = peak_kb();
    std::string log;
    for (int i = 0; i < 16; ++i)
        log += R"({"category":"web","ok":true,"details":")" + std::string(1 << 20, static_cast<char>('a' + i)) + "\"}\n";
    write_file(log_file(), log);
    // Holding every match takes about 14 MB more; the one record kept, about 1 MB.
    EXPECT_LT(peak_kb(), empty + 6 * 1024);
}

TEST_F(SessionLogCli, ConcurrentRunsAppendIntactLines) {
    constexpr int kRuns = 50;
    std::vector<std::unique_ptr<Subprocess>> runs;
    for (int i = 0; i < kRuns; ++i) {
        runs.push_back(std::make_unique<Subprocess>(std::vector<std::string>{tovak_exe().string(), "session", "path"},
                                                    merge_env(env(), extra()), std::string{}, dir().string()));
    }
    for (auto& p : runs) {
        const ProcessResult r = p->wait(60s);
        EXPECT_EQ(r.exit_code, 0) << describe(r);
    }
    const std::string text = read_file(log_file());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kRuns);
    const std::vector<Json> recs = records();  // a torn line would not parse
    EXPECT_EQ(recs.size(), static_cast<size_t>(kRuns));
    for (const Json& rec : recs) EXPECT_EQ(rec["command"], "session path");
    // every run's history entry was added to what the others had saved
    const Json saved = read_session_file(session_file());
    EXPECT_EQ(saved["history"].size(), static_cast<size_t>(kRuns));
}

// Undo runs overlapping each other and runs that only add their history: each
// entry is undone once and stays on the redo stack.
TEST_F(SessionLogCli, ConcurrentUndoMovesEachEntryOnce) {
    constexpr int kUndos = 5;
    constexpr int kOthers = 20;
    ok({"session", "status"});
    Json file = Json::parse(read_file(session_file()));
    file["undo_stack"] = Json::array();
    for (int i = 0; i < kUndos; ++i) file["undo_stack"].push_back(Json{{"kind", "note"}, {"before", i}, {"after", i}});
    write_file(session_file(), file.dump());

    std::vector<std::unique_ptr<Subprocess>> undos, others;
    for (int i = 0; i < kUndos + kOthers; ++i) {
        const char* word = i % 5 == 0 ? "undo" : "status";
        (i % 5 == 0 ? undos : others)
            .push_back(std::make_unique<Subprocess>(
                std::vector<std::string>{tovak_exe().string(), "session", word, "-j"}, merge_env(env(), extra()),
                std::string{}, dir().string()));
    }
    std::set<int> undone;
    for (auto& p : undos) {
        const ProcessResult r = p->wait(60s);
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        const Json out = parse_output(r);
        ASSERT_EQ(out["undone"], true) << r.out;
        undone.insert(out["entry"]["before"].get<int>());
    }
    for (auto& p : others) EXPECT_EQ(p->wait(60s).exit_code, 0);
    EXPECT_EQ(undone, (std::set<int>{0, 1, 2, 3, 4}));  // five different entries
    const Json saved = read_session_file(session_file());
    EXPECT_TRUE(saved["undo_stack"].empty()) << saved["undo_stack"];
    EXPECT_EQ(saved["redo_stack"].size(), static_cast<size_t>(kUndos));
    EXPECT_EQ(saved["history"].size(), static_cast<size_t>(1 + kUndos + kOthers));
}

TEST_F(SessionLogCli, UnreadableSessionIsKeptAndNamedOnce) {
    write_file(session_file(), "{\"version\": \"1.0.0\", \"history\": [tor");
    const ProcessResult first = run({"session", "status", "-j"});
    ASSERT_EQ(first.exit_code, 0) << describe(first);
    EXPECT_EQ(parse_output(first)["history_count"], 0);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(first.err, m, std::regex("Warning: '(.*)' could not be read; it was kept as '(.*)'\n")))
        << first.err;
    EXPECT_EQ(m[1].str(), session_file().string());
    EXPECT_EQ(read_file(m[2].str()), "{\"version\": \"1.0.0\", \"history\": [tor");
    EXPECT_EQ(read_session_file(session_file())["history"].size(), 1u);

    const ProcessResult second = run({"session", "status", "-j"});
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(parse_output(second)["history_count"], 1);
}

// The command's work stands, but losing its history is said.
TEST_F(SessionLogCli, SessionThatCannotBeSavedIsReported) {
    std::filesystem::create_directories(dir() / "folder");
    const ProcessResult r = run({"session", "path", "--session", path("folder"), "-j"});
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(parse_output(r)["path"], path("folder"));
    EXPECT_EQ(r.err.rfind("Warning: the session was not saved: Failed to open JSON file '" + path("folder") + "': ", 0),
              0u)
        << r.err;
}

// A writable session file in a folder where no file may be added (read-only):
// it is locked and rewritten in place, its history kept inside it. When the
// file cannot be written either, the warning names it.
TEST_F(SessionLogCli, SessionInAReadOnlyFolderIsStillSaved) {
    // Root may write anywhere: the runs then go as an unprivileged user.
    const std::optional<std::vector<std::string>> unprivileged = unprivileged_prefix();
    if (!unprivileged) GTEST_SKIP() << "running as root without setpriv";
    const std::vector<std::string>& as_user = *unprivileged;
    namespace fs = std::filesystem;
    const fs::path shared = dir() / "shared";
    const fs::path folder = dir() / "readonly";
    fs::create_directories(shared);
    fs::create_directories(folder);
    const fs::path session = folder / "s.json";
    write_file(session, R"({"version":"1.0.0","updated_at":1.5,"active_hwnd":null,"active_window_title":"",
        "ui_refs":{},"ocr_refs":{},"undo_stack":[{"kind":"note","before":1,"after":1}],"redo_stack":[],
        "history":[{"timestamp":"t","command":"session path","summary":"ok","elapsed_ms":1.0,"active_hwnd":null}]})");
    fs::permissions(dir(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(shared, fs::perms::all);
    fs::permissions(session, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read |
                                 fs::perms::others_write | fs::perms::group_read | fs::perms::group_write);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                fs::perms::others_exec | fs::perms::group_read | fs::perms::group_exec);
    const EnvOverrides user_env = merge_env(merge_env(env(), extra()),
                                            {{"HOME", (shared / "home").string()},
                                             {"QUILLON_STORAGE_DIR", (shared / "storage").string()},
                                             {"QUILLON_POINTER", (shared / "pointer.json").string()}});
    auto run_as_user = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = as_user;
        argv.push_back(tovak_exe().string());
        argv.push_back("--session");
        argv.push_back(session.string());
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back("-j");
        return run_program(argv, user_env, {}, 30s, shared.string());
    };

    const ProcessResult undo = run_as_user({"session", "undo"});
    ASSERT_EQ(undo.exit_code, 0) << describe(undo);
    EXPECT_EQ(undo.err, "");
    EXPECT_EQ(parse_output(undo)["undone"], true);
    const ProcessResult status = run_as_user({"session", "status"});
    ASSERT_EQ(status.exit_code, 0) << describe(status);
    EXPECT_EQ(status.err, "");
    EXPECT_EQ(parse_output(status)["history_count"], 2);  // the first one's and the undo's
    EXPECT_EQ(parse_output(status)["redo_depth"], 1);
    const Json saved = Json::parse(read_file(session));
    EXPECT_EQ(saved["history"].size(), 3u);  // kept inside: no file may be added beside it
    EXPECT_EQ(saved["redo_stack"].size(), 1u);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"s.json"});

    // Neither the folder nor the file may be written: the warning names the file.
    fs::permissions(session, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const ProcessResult stuck = run_as_user({"session", "path"});
    EXPECT_EQ(stuck.exit_code, 0) << describe(stuck);
    EXPECT_EQ(stuck.err.rfind("Warning: the session was not saved: Failed to write '" + session.string() + "': ", 0), 0u)
        << stuck.err;
    fs::permissions(folder, fs::perms::owner_all);  // lets the test folder be removed
}

// A lock file this account may not write (another account's) is still the
// lock: a writer waits for a reader that holds it, then replaces the session
// file whole (a new file, not one rewritten in place under a lock of its own).
TEST_F(SessionLogCli, ALockFileThisAccountCannotWriteIsStillTheLock) {
    namespace fs = std::filesystem;
    const std::optional<std::vector<std::string>> unprivileged = unprivileged_prefix();
    if (!unprivileged) GTEST_SKIP() << "running as root without setpriv";
    const std::vector<std::string>& as_user = *unprivileged;
    const fs::path shared = dir() / "shared";
    fs::create_directories(shared);
    fs::permissions(dir(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(shared, fs::perms::all);
    const fs::path session = shared / "s.json";
    write_file(session, R"({"version":"1.0.0","updated_at":1.5,"active_hwnd":null,"active_window_title":"",
        "ui_refs":{},"ocr_refs":{},"undo_stack":[],"redo_stack":[],"history":[]})");
    fs::permissions(session, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    const fs::path lock = shared / "s.json.lock";
    write_file(lock, "");
    fs::permissions(lock, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    struct stat before{};
    ASSERT_EQ(::stat(session.c_str(), &before), 0);

    // A reader holds the lock for a while.
    const int held = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_SH), 0);
    std::thread reader([held] {
        std::this_thread::sleep_for(1500ms);
        ::close(held);
    });
    std::vector<std::string> argv = as_user;
    for (const std::string& word : {tovak_exe().string(), std::string("--session"), session.string(),
                                    std::string("session"), std::string("clear"), std::string("-j")})
        argv.push_back(word);
    const EnvOverrides user_env = merge_env(merge_env(env(), extra()),
                                            {{"HOME", (shared / "home").string()},
                                             {"QUILLON_STORAGE_DIR", (shared / "storage").string()},
                                             {"QUILLON_POINTER", (shared / "pointer.json").string()}});
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = run_program(argv, user_env, {}, 30s, shared.string());
    const auto took = std::chrono::steady_clock::now() - start;
    reader.join();
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_GE(took, 1200ms) << "the writer did not wait for the reader";
    struct stat after{};
    ASSERT_EQ(::stat(session.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "the session file was rewritten in place";
}

// Refs a listing stored are read only by a command that resolves one: an old
// session file with everything inside moves its large table out at the next
// save. A file of them cut short is not counted: it is kept aside, named in a
// warning, and the refs are gone.
TEST_F(SessionLogCli, StoredRefsAreReadOnlyByCommandsThatResolveThem) {
    Json refs = Json::object();
    for (int i = 1; i <= 2000; ++i) {
        const std::string ref = "@w" + std::to_string(i);
        refs[ref] = {{"ref", ref}, {"selector", "#item-" + std::to_string(i)}, {"text", std::string(100, 'x')},
                     {"rect", {{"x", i}, {"y", 10}, {"width", 20}, {"height", 20}}}};
    }
    write_file(session_file(), Json{{"version", "1.0.0"}, {"updated_at", 1.5}, {"active_hwnd", nullptr},
                                    {"active_window_title", ""}, {"ui_refs", Json::object()},
                                    {"ocr_refs", Json::object()}, {"web_refs", refs}, {"web_cdp_port", 9222},
                                    {"undo_stack", Json::array()}, {"redo_stack", Json::array()},
                                    {"history", Json::array()}}
                                   .dump());
    EXPECT_EQ(ok({"session", "status"})["web_ref_count"], 2000);
    const std::string name = Json::parse(read_file(session_file()))["web_refs"];
    EXPECT_TRUE(std::regex_match(name, std::regex("session\\.json\\.[0-9a-f]{16}\\.web_refs\\.json"))) << name;
    const std::filesystem::path refs_file = session_file().parent_path() / name;
    EXPECT_EQ(read_session_file(session_file())["web_refs"], refs);
    EXPECT_EQ(ok({"session", "history"})["count"], 1);
    const ProcessResult click = run({"mouse", "click", "@w7"});
    EXPECT_EQ(click.err.find("not found"), std::string::npos) << click.err;

    std::filesystem::resize_file(refs_file, 1000);
    const ProcessResult status = run({"session", "status", "-j"});
    EXPECT_EQ(parse_output(status)["web_ref_count"], 0);
    EXPECT_NE(status.err.find("Warning: '" + refs_file.string() + "' could not be read ("), std::string::npos)
        << status.err;
    EXPECT_FALSE(std::filesystem::exists(refs_file));
    EXPECT_NE(run({"mouse", "click", "@w7"}).err.find("Reference '@w7' not found"), std::string::npos);
}

// A session file as an earlier build wrote it: `refs` web refs inside it, which
// its next save moves into a file of their own.
std::string session_with_web_refs(int refs) {
    Json table = Json::object();
    for (int i = 1; i <= refs; ++i) {
        const std::string ref = "@w" + std::to_string(i);
        table[ref] = {{"ref", ref}, {"text", std::string(100, 'x')},
                      {"rect", {{"x", i}, {"y", 10}, {"width", 20}, {"height", 20}}}};
    }
    return Json{{"version", "1.0.0"}, {"updated_at", 1.5}, {"active_hwnd", nullptr}, {"active_window_title", ""},
                {"ui_refs", Json::object()}, {"ocr_refs", Json::object()}, {"web_refs", table},
                {"undo_stack", Json::array()}, {"redo_stack", Json::array()}, {"history", Json::array()}}
        .dump();
}

// A copy of the session file keeps the part files it names whatever its name:
// only the session file's own part, lock and temporary files are passed over
// when its saves look for copies. A copy whose text begins far down the file
// is found too; a program's log that quotes a part file's name is no copy.
TEST_F(SessionLogCli, CopiesNamedLikeBackupsKeepTheirRefs) {
    namespace fs = std::filesystem;
    auto status = [&](const fs::path& session) {
        const ProcessResult r = run({"session", "status", "--session", session.string(), "-j"});
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        return std::make_pair(parse_output(r), r.err);
    };
    struct Copy {
        const char* name;
        size_t blank_lines;  // before the copied text
    };
    const std::vector<Copy> copies = {
        {"session.json.bak", 0}, {"session.json.orig", 0}, {"session.json.1", 0},     {"session.json.old", 0},
        {"session.json.tmp", 0}, {"session.json.lock.bak", 0}, {"padded.json", 10000},
    };
    for (const Copy& c : copies) {
        const fs::path folder = dir() / "sessions" / c.name;
        fs::create_directories(folder);
        const fs::path original = folder / "session.json";
        write_file(original, session_with_web_refs(2000));
        ASSERT_EQ(status(original).first["web_ref_count"], 2000) << c.name;
        const std::string text = read_file(original);  // names its part files now
        ASSERT_TRUE(Json::parse(text)["web_refs"].is_string()) << text;
        write_file(folder / c.name, std::string(c.blank_lines, '\n') + text);

        // Every part file goes from the original's record.
        ASSERT_EQ(run({"session", "clear", "--session", original.string()}).exit_code, 0) << c.name;
        EXPECT_EQ(status(original).first["web_ref_count"], 0) << c.name;
        const auto [copy, warned] = status(folder / c.name);
        EXPECT_EQ(copy["web_ref_count"], 2000) << c.name;
        EXPECT_EQ(copy["history_count"], 1) << c.name;  // the original's first run
        EXPECT_EQ(warned, "") << c.name;
    }

    // A log beside a session that quotes its part file's name holds on to nothing.
    const fs::path other = dir() / "logged" / "session.json";
    fs::create_directories(other.parent_path());
    write_file(other, session_with_web_refs(2000));
    ASSERT_EQ(status(other).first["web_ref_count"], 2000);
    const fs::path refs_file = other.parent_path() / Json::parse(read_file(other))["web_refs"].get<std::string>();
    std::string log;
    for (int i = 0; i < 200; ++i)
        log += "12:00:0" + std::to_string(i % 10) + " saved \"" + refs_file.filename().string() + "\"\n";
    write_file(other.parent_path() / "agent.log", log);
    ASSERT_EQ(run({"session", "clear", "--session", other.string()}).exit_code, 0);
    EXPECT_FALSE(fs::exists(refs_file));
}

// What a folder may hold beside a session file: `count` program logs and
// pictures, a pipe that nobody writes and a link to it, a link to nothing
// and a folder.
void fill_with_unrelated_files(const std::filesystem::path& folder, int count) {
    namespace fs = std::filesystem;
    std::string log;
    while (log.size() < 3000) log += "2024-03-14 10:00:00.000 INFO worker: request served in 12 ms\n";
    std::string picture = "\x89PNG\r\n\x1a\n";
    for (int i = 0; picture.size() < 3000; ++i) picture += static_cast<char>(i * 37);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, i % 2 ? "run-%04d.log" : "shot-%04d.png", i);
        write_file(folder / name, i % 2 ? log : picture);
    }
    ASSERT_EQ(::mkfifo((folder / "events.pipe").c_str(), 0666), 0);
    fs::create_symlink("events.pipe", folder / "latest.pipe");
    fs::create_symlink("gone.json", folder / "dangling.json");
    fs::create_directories(folder / "archive.json");
}

// Among many files beside the session file, looked at side by side, a copy
// of it keeps the part files it names whatever its name, bytes that are no
// UTF-8 included, or a link to it from elsewhere; without one they go. The
// pipe and the links among them hold no save.
TEST_F(SessionLogCli, CopiesAmongManyFilesKeepTheirRefs) {
    namespace fs = std::filesystem;
    struct Case {
        const char* label;
        std::string copy;  // its name in the folder; none when empty
        bool linked;       // a link to a copy in another folder
    };
    const std::vector<Case> cases = {
        {"no copy", "", false},
        {"a backup", "session.json.bak", false},
        {"a name that is no UTF-8", "copy-\xff\xfe.json", false},
        {"a link to a copy elsewhere", "linked.json", true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label);
        const fs::path folder = dir() / "crowded" / std::to_string(i);
        fs::create_directories(folder);
        fill_with_unrelated_files(folder, 300);
        const fs::path original = folder / "session.json";
        write_file(original, session_with_web_refs(2000));
        ASSERT_EQ(ok({"session", "status", "--session", original.string()})["web_ref_count"], 2000);
        const std::string text = read_file(original);  // names its part files now
        const fs::path refs_file = folder / Json::parse(text)["web_refs"].get<std::string>();
        const std::string refs = read_file(refs_file);
        if (c.linked) {
            const fs::path elsewhere = dir() / "elsewhere" / std::to_string(i) / "copy.json";
            fs::create_directories(elsewhere.parent_path());
            write_file(elsewhere, text);
            fs::create_symlink(elsewhere, folder / c.copy);
        } else if (!c.copy.empty()) {
            write_file(folder / c.copy, text);
        }

        const ProcessResult cleared = run({"session", "clear", "--session", original.string(), "-j"});
        ASSERT_EQ(cleared.exit_code, 0) << describe(cleared);
        EXPECT_EQ(cleared.err, "");
        EXPECT_EQ(ok({"session", "status", "--session", original.string()})["web_ref_count"], 0);
        if (c.copy.empty()) {
            EXPECT_FALSE(fs::exists(refs_file));
        } else {
            ASSERT_TRUE(fs::exists(refs_file));
            EXPECT_EQ(read_file(refs_file), refs);
        }
    }
}

// A file beside the session file that its saves cannot read may be a copy of
// it: among many others, it keeps every part file the session drops.
TEST_F(SessionLogCli, AnUnreadableFileAmongManyKeepsThePartFiles) {
    namespace fs = std::filesystem;
    // Root reads anything: the runs then go as an unprivileged user.
    const std::optional<std::vector<std::string>> unprivileged = unprivileged_prefix();
    if (!unprivileged) GTEST_SKIP() << "running as root without setpriv";
    const std::vector<std::string>& as_user = *unprivileged;
    const fs::path shared = dir() / "shared";
    const fs::path folder = shared / "crowded";
    fs::create_directories(folder);
    fill_with_unrelated_files(folder, 300);
    write_file(folder / "private.key", "-----BEGIN PRIVATE KEY-----\n");
    fs::permissions(folder / "private.key", fs::perms::none);
    fs::permissions(dir(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(shared, fs::perms::all);
    fs::permissions(folder, fs::perms::all);
    const fs::path session = folder / "session.json";
    const EnvOverrides user_env = merge_env(merge_env(env(), extra()),
                                            {{"HOME", (shared / "home").string()},
                                             {"QUILLON_STORAGE_DIR", (shared / "storage").string()},
                                             {"QUILLON_POINTER", (shared / "pointer.json").string()}});
    auto run_as_user = [&](const std::string& command) {
        std::vector<std::string> argv = as_user;
        for (const std::string& word : {tovak_exe().string(), std::string("--session"), session.string(),
                                        std::string("session"), command, std::string("-j")})
            argv.push_back(word);
        const ProcessResult r = run_program(argv, user_env, {}, 30s, shared.string());
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(r.err, "") << describe(r);
        return parse_output(r);
    };

    // Once the file can be read, and is no copy, the part file goes.
    for (const bool readable : {false, true}) {
        SCOPED_TRACE(readable ? "readable" : "unreadable");
        if (readable) fs::permissions(folder / "private.key", fs::perms::all);
        write_file(session, session_with_web_refs(2000));
        fs::permissions(session, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                     fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
        ASSERT_EQ(run_as_user("status")["web_ref_count"], 2000);
        const fs::path refs_file = folder / Json::parse(read_file(session))["web_refs"].get<std::string>();
        const std::string refs = read_file(refs_file);
        run_as_user("clear");
        EXPECT_EQ(run_as_user("status")["web_ref_count"], 0);
        if (readable) {
            EXPECT_FALSE(fs::exists(refs_file));
        } else {
            ASSERT_TRUE(fs::exists(refs_file));
            EXPECT_EQ(read_file(refs_file), refs);
        }
    }
}

// A session file damaged in a folder that takes no new file (read-only) is
// kept in the storage root, with the part files it names, and the warning
// names where; the save goes on, so the next run finds a good file and the
// session can be cleared.
TEST_F(SessionLogCli, DamagedSessionInAReadOnlyFolderIsKeptInTheStorageRoot) {
    namespace fs = std::filesystem;
    const std::optional<std::vector<std::string>> unprivileged = unprivileged_prefix();
    if (!unprivileged) GTEST_SKIP() << "running as root without setpriv";
    const std::vector<std::string>& as_user = *unprivileged;
    const fs::path shared = dir() / "shared";
    fs::create_directories(shared);
    fs::permissions(dir(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(shared, fs::perms::all);
    const fs::path storage = shared / "storage";
    const EnvOverrides user_env = merge_env(merge_env(env(), extra()),
                                            {{"HOME", (shared / "home").string()},
                                             {"QUILLON_STORAGE_DIR", storage.string()},
                                             {"QUILLON_POINTER", (shared / "pointer.json").string()}});
    for (const bool with_parts : {false, true}) {
        SCOPED_TRACE(with_parts ? "with its part files" : "alone");
        const fs::path folder = shared / (with_parts ? "parts" : "alone");
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::all);
        const fs::path session = folder / "session.json";
        auto run_as_user = [&](std::vector<std::string> args) {
            std::vector<std::string> argv = as_user;
            for (const std::string& word : {tovak_exe().string(), std::string("--session"), session.string()})
                argv.push_back(word);
            argv.insert(argv.end(), args.begin(), args.end());
            argv.push_back("-j");
            return run_program(argv, user_env, {}, 30s, shared.string());
        };
        // An earlier run in the folder left part files; or there are none.
        std::map<std::string, std::string> parts;
        if (with_parts) {
            write_file(session, session_with_web_refs(2000));
            fs::permissions(session, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                        fs::perms::others_exec));
            ASSERT_EQ(run_as_user({"session", "status"}).exit_code, 0);
            for (const auto& e : fs::directory_iterator(folder)) {
                const std::string name = e.path().filename().string();
                if (name.ends_with(".web_refs.json") || name.ends_with(".history.jsonl"))
                    parts[name] = read_file(e.path());
            }
            ASSERT_EQ(parts.size(), 2u);
        }
        const std::string good = with_parts ? read_file(session) : session_with_web_refs(3);
        const std::string cut = good.substr(0, good.size() / 2);
        write_file(session, cut);
        fs::permissions(session, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                    fs::perms::others_exec));
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

        const ProcessResult first = run_as_user({"session", "status"});
        ASSERT_EQ(first.exit_code, 0) << describe(first);
        EXPECT_EQ(parse_output(first)["web_ref_count"], 0);
        std::smatch m;
        const std::string kept_as = with_parts ? "it was kept with the files it names in" : "it was kept as";
        ASSERT_TRUE(std::regex_match(first.err, m,
                                     std::regex("Warning: '(.*)' could not be read and could not be kept beside it "
                                                "\\((.*)\\); " + kept_as + " '(.*)'\n")))
            << first.err;
        EXPECT_EQ(m[1].str(), session.string());
        EXPECT_NE(m[2].str().find("Permission denied"), std::string::npos) << m[2];
        const fs::path kept = m[3].str();
        EXPECT_EQ(kept.parent_path(), storage);
        EXPECT_EQ(kept.filename().string().rfind("session.json.unreadable_", 0), 0u) << kept;
        if (with_parts) {
            EXPECT_EQ(read_file(kept / "session.json"), cut);
            for (const auto& [name, bytes] : parts) EXPECT_EQ(read_file(kept / name), bytes) << name;
        } else {
            EXPECT_EQ(read_file(kept), cut);
        }
        // Saved in place: the next run finds a good file and says nothing.
        EXPECT_NO_THROW(Json::parse(read_file(session)));
        const ProcessResult second = run_as_user({"session", "status"});
        EXPECT_EQ(second.err, "") << describe(second);
        EXPECT_EQ(parse_output(second)["history_count"], 1);  // the first run's
        const ProcessResult clear = run_as_user({"session", "clear"});
        EXPECT_EQ(clear.exit_code, 0) << describe(clear);
        EXPECT_EQ(clear.err, "");
        fs::permissions(folder, fs::perms::all);  // lets the test folder be removed
    }
}

// A part name holding a control character (a hand edit) makes the session
// file damaged, as a name with a folder in it does: a NUL would cut the name
// and lead to another file of the folder.
TEST_F(SessionLogCli, PartNamesWithControlCharactersMakeTheFileDamaged) {
    namespace fs = std::filesystem;
    // notes.json: another file of the folder, which a name cut at its NUL would reach.
    const std::vector<std::pair<const char*, std::string>> names = {
        {"NUL", "notes.json\\u0000.web_refs.json"},
        {"tab", "notes\\t.web_refs.json"},
        {"line feed", "notes\\n.web_refs.json"},
        {"unit separator", "notes\\u001f.web_refs.json"},
        {"delete", "notes\\u007f.web_refs.json"},
    };
    for (const auto& [what, name] : names) {
        const fs::path session = dir() / what / "session.json";
        fs::create_directories(session.parent_path());
        write_file(session.parent_path() / "notes.json", R"({"@w1": {"ref": "@w1", "rect": {"x": 1, "y": 2}}})");
        const std::string text = R"({"version": "1.0.0", "updated_at": 1.5, "active_hwnd": null,
            "active_window_title": "", "ui_refs": {}, "ocr_refs": {}, "web_refs": ")" + name + R"(",
            "ref_counts": {"web_refs": 1}, "undo_stack": [], "redo_stack": [], "history": []})";
        write_file(session, text);
        const ProcessResult r = run({"session", "status", "--session", session.string(), "-j"});
        ASSERT_EQ(r.exit_code, 0) << what << describe(r);
        EXPECT_EQ(parse_output(r)["web_ref_count"], 0) << what;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r.err, m, std::regex("Warning: '.*' could not be read; it was kept as '(.*)'\n")))
            << what << ": " << r.err;
        EXPECT_EQ(read_file(m[1].str()), text) << what;
        EXPECT_EQ(read_file(session.parent_path() / "notes.json"), R"({"@w1": {"ref": "@w1", "rect": {"x": 1, "y": 2}}})")
            << what;
    }
}

TEST_F(SessionLogCli, UnwritableStorageRootIsShownAndNamed) {
    write_file(dir() / "plain", "x");
    const EnvOverrides root{{"QUILLON_STORAGE_DIR", path("plain/root")}};
    const ProcessResult cfg = run({"log", "config", "-j"}, root);
    ASSERT_EQ(cfg.exit_code, 0) << describe(cfg);
    const Json c = parse_output(cfg);
    EXPECT_EQ(c["storage_dir"], path("plain/root"));
    EXPECT_EQ(c["storage_writable"], false);
    EXPECT_NE(c["storage_error"].get<std::string>().find(path("plain/root")), std::string::npos) << c;

    const ProcessResult clear = run({"log", "clear", "-j"}, root);
    EXPECT_EQ(clear.exit_code, 1);
    EXPECT_NE(parse_output(clear)["error"].get<std::string>().find(path("plain/root/logs/action_history.jsonl")),
              std::string::npos)
        << clear.out;

    const Json usable = ok({"log", "config"});
    EXPECT_EQ(usable["storage_writable"], true);
    EXPECT_FALSE(usable.contains("storage_error"));
}

// A blank folder is an argument error; a folder that cannot take the log
// leaves the pointer, so the records of later commands still reach the log.
TEST_F(SessionLogCli, SetDirRefusesBlankAndUnusableFoldersKeepingThePointer) {
    ok({"log", "set-dir", path("first")});
    const std::string pointer = read_file(dir() / "pointer.json");
    const ProcessResult blank = run({"log", "set-dir", "   "});
    EXPECT_EQ(blank.exit_code, 2) << describe(blank);
    EXPECT_EQ(blank.err.rfind("error: invalid value '   ' for '<PATH>': the storage folder cannot be blank\n", 0), 0u)
        << blank.err;

    std::filesystem::create_directories(dir() / "second" / "config.json");
    const ProcessResult bad = run({"log", "set-dir", path("second"), "-j"});
    EXPECT_EQ(bad.exit_code, 1) << describe(bad);
    EXPECT_NE(parse_output(bad)["error"].get<std::string>().find(path("second/config.json")), std::string::npos)
        << bad.out;
    EXPECT_EQ(read_file(dir() / "pointer.json"), pointer);
    ok({"session", "path"});
    const std::string log = read_file(dir() / "first" / "logs" / "action_history.jsonl");
    EXPECT_NE(log.find("\"command\":\"log set-dir\",\"elapsed_ms\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"command\":\"session path\""), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(dir() / "second" / "logs"));
}

// Every working folder must find the same root afterwards.
TEST_F(SessionLogCli, SetDirStoresAnAbsolutePath) {
    std::filesystem::create_directories(dir() / "elsewhere");
    const Json moved = ok({"log", "set-dir", "./rel/../roots/one"});
    EXPECT_EQ(moved["config"]["storage_dir"], path("roots/one"));
    EXPECT_EQ(Json::parse(read_file(dir() / "pointer.json"))["storage_dir"], path("roots/one"));
    const ProcessResult other = run_program({tovak_exe().string(), "log", "config", "-j"}, merge_env(env(), extra()),
                                            {}, 30s, path("elsewhere"));
    EXPECT_EQ(parse_output(other)["storage_dir"], path("roots/one")) << describe(other);
    EXPECT_FALSE(std::filesystem::exists(dir() / "elsewhere" / "roots"));
}

// A reader that goes away before the result is printed: the run still ends
// normally with its audit record and history entry.
TEST_F(SessionLogCli, ClosedOutputStillLogsAndSaves) {
    const ProcessResult r = run_program(
        {"bash", "-c", "\"$0\" \"$@\" | :; echo \"status=${PIPESTATUS[0]}\" >&2", tovak_exe().string(), "session",
         "path"},
        merge_env(env(), extra()), {}, 30s, dir().string());
    EXPECT_EQ(r.err, "status=0\n") << describe(r);
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0]["command"], "session path");
    EXPECT_EQ(read_session_file(session_file())["history"].size(), 1u);
}

}  // namespace
