// JSON nested too deep for any reader, given to every kind of reader the
// program has: arguments and files refuse it with an error naming them, state
// files count it as unreadable content (kept aside and named when replaced),
// and nothing crashes.
#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "isolated_env.h"
#include "json_output.h"
#include "text.h"

using namespace tovak::test;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

class JsonDepthCli : public IsolatedEnv {
protected:
    ProcessResult run(const std::vector<std::string>& args) {
        std::vector<std::string> with_json = args;
        with_json.push_back("-j");
        return run_tovak(with_json, {}, 30s, {{"TOVAK_CALLER", "cli-test"}});
    }
};

// Arrays nested `depth` deep, as text.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

const std::string kDeep = nested(20000);  // overflowed the stack while the value was copied
constexpr const char* kTooDeep = "JSON nested deeper than 512 levels";

TEST_F(JsonDepthCli, ArgumentsAndFilesAreRefusedByName) {
    write_file(dir() / "deep.json", kDeep);
    fs::create_directories(dir() / "previews");
    write_file(dir() / "previews" / "latest.json", kDeep);
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"batch", "validate", kDeep}, std::string("Invalid inline JSON for batch steps: ") + kTooDeep},
        {{"batch", "run", "deep.json"}, std::string("Invalid JSON inside batch steps file 'deep.json': ") + kTooDeep},
        {{"web", "batch", "--steps", kDeep, "--port", "9"}, std::string("Invalid --steps JSON array: ") + kTooDeep},
        {{"preview", "latest", "-o", (dir() / "previews").string()},
         "Failed to read '" + (dir() / "previews" / "latest.json").string() + "': " + kTooDeep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(parse_output(r)["error"], c.error);
    }
    // At the limit the steps are read, and judged as steps.
    const ProcessResult at_limit = run({"batch", "validate", nested(512)});
    EXPECT_EQ(at_limit.exit_code, 1) << describe(at_limit);
    EXPECT_EQ(parse_output(at_limit)["error"].get<std::string>().find("nested"), std::string::npos) << at_limit.out;
}

// A state file that is too deep reads as empty; the command that replaces it
// keeps it beside itself first and says so.
TEST_F(JsonDepthCli, StateFilesTooDeepCountAsUnreadable) {
    struct Case {
        fs::path file;
        std::string content;
        std::vector<std::string> read;   // runs on it as if it were empty
        std::vector<std::string> write;  // replaces it (when `read` did not), keeping a copy
    };
    const fs::path knowledge = home() / ".tovak" / "knowledge.json";
    const fs::path queue = storage_dir() / "continuation" / "resume_queue.json";
    const std::vector<Case> cases = {
        {session_file(), "{\"version\": \"1.0.0\", \"history\": " + kDeep + "}", {"session", "history"},
         {"session", "status"}},
        {knowledge, "{\"apps\": " + kDeep + "}", {"knowledge", "list"}, {"knowledge", "set", "gimp", "--note", "x"}},
        {queue, kDeep, {"resume", "list"}, {"resume", "add", "--agent", "command", "--command", "echo hi"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        fs::create_directories(c.file.parent_path());
        write_file(c.file, c.content);
        const ProcessResult read = run(c.read);
        EXPECT_EQ(read.exit_code, 0) << describe(read);
        const Json listed = parse_output(read);
        EXPECT_EQ(listed.value("count", 0), 0) << read.out;

        const ProcessResult wrote = run(c.write);
        EXPECT_EQ(wrote.exit_code, 0) << describe(wrote);
        // Said once, by the first run that replaced it (for the session, every run does).
        std::string said = read.err + wrote.err;
        if (c.file == queue) {
            // The listing warns that the queue it shows empty is unreadable.
            EXPECT_EQ(read.err.rfind("Warning: the resume queue '" + queue.string() + "' cannot be read (", 0), 0u)
                << read.err;
            said = wrote.err;
        }
        std::smatch m;
        ASSERT_TRUE(std::regex_match(said, m, std::regex("Warning: '(.*)' could not be read; it was kept as '(.*)'\n")))
            << said;
        EXPECT_EQ(m[1].str(), c.file.string());
        EXPECT_EQ(read_file(m[2].str()), c.content);
        EXPECT_NO_THROW(Json::parse(read_file(c.file)));
    }
}

// A deep record in the action log is passed over like any unreadable line.
TEST_F(JsonDepthCli, ActionLogLinesTooDeepArePassedOver) {
    fs::create_directories(storage_dir() / "logs");
    write_file(storage_dir() / "logs" / "action_history.jsonl",
               "{\"ok\": true, \"category\": \"web\"}\n" + kDeep + "\n{\"ok\": false, \"category\": \"web\"}\n");
    const ProcessResult list = run({"log", "list", "--category", "web"});
    ASSERT_EQ(list.exit_code, 0) << describe(list);
    EXPECT_EQ(parse_output(list)["total_matched"], 2);
    const ProcessResult stats = run({"log", "stats"});
    ASSERT_EQ(stats.exit_code, 0) << describe(stats);
    EXPECT_EQ(parse_output(stats)["total_events"], 3);  // the two, and the `log list` run
}

}  // namespace
