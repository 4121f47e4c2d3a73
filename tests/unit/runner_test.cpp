// The runner's pure parts: option reordering, command string, envelopes, how
// a command ended.
#include <gtest/gtest.h>

#include "cli/runner.h"
#include "support/error.h"

namespace tovak::cli {
namespace {

using Words = std::vector<std::string>;

TEST(Runner, CommandStringTakesAtMostTwoWords) {
    const std::vector<std::pair<Words, std::string>> cases = {
        {{"tovak", "window", "focus", "Setup"}, "window focus"},
        {{"tovak", "--desktop", "work", "window", "list"}, "window list"},
        {{"tovak", "window", "list", "--all"}, "window list"},
        {{"tovak", "--json"}, "tovak"},
        {{"tovak"}, "tovak"},
        {{"tovak", "-j", "--session=x", "--desktop=d", "log", "--limit", "3"}, "log"},
        {{"tovak", "", "x", "y"}, " x"},
        {{"tovak", "--session"}, "tovak"},
    };
    for (const auto& [args, want] : cases) EXPECT_EQ(command_string(reorder_global_flags(args)), want);
}

TEST(Runner, GlobalOptionsMoveToTheFront) {
    EXPECT_EQ(reorder_global_flags({"t", "window", "list", "--json", "--session", "s.json", "--desktop=d"}),
              (Words{"t", "--json", "--session", "s.json", "--desktop=d", "window", "list"}));
    EXPECT_EQ(reorder_global_flags({"t", "a", "--desktop"}), (Words{"t", "a", "--desktop"}));
    EXPECT_EQ(reorder_global_flags({"t", "--session", "--json", "x"}), (Words{"t", "--session", "--json", "x"}));
    EXPECT_EQ(reorder_global_flags({}), Words{});
}

TEST(Runner, WordsAfterTheSeparatorStayWithTheCommand) {
    EXPECT_EQ(reorder_global_flags({"t", "process", "run", "make", "--", "-j", "8"}),
              (Words{"t", "process", "run", "make", "--", "-j", "8"}));
    EXPECT_EQ(reorder_global_flags({"t", "clipboard", "set", "-j", "--", "--session", "x", "--json"}),
              (Words{"t", "-j", "clipboard", "set", "--", "--session", "x", "--json"}));
}

TEST(Runner, TheJsonSwitchTwiceCountsOnce) {
    EXPECT_EQ(reorder_global_flags({"t", "--json", "window", "list", "-j"}), (Words{"t", "--json", "window", "list"}));
    EXPECT_EQ(reorder_global_flags({"t", "-j", "a", "-j", "--json"}), (Words{"t", "-j", "a"}));
}

// What an error carries beside its message (a timed-out program's output) is
// printed with it, and never replaces the envelope's own keys.
TEST(Runner, ErrorReportsCarryTheErrorsFields) {
    const ErrorFields fields = {{"stdout", "partial\nlines"}, {"stderr", ""}, {"ok", "x"}, {"error", "y"}};
    EXPECT_EQ(error_object("Process 'p' timed out after 2s", 1.004, fields),
              (Json{{"ok", false}, {"error", "Process 'p' timed out after 2s"}, {"elapsed_ms", 1.0},
                    {"stdout", "partial\nlines"}, {"stderr", ""}}));
    EXPECT_EQ(error_text("boom", fields), "Error: boom\nstdout:\npartial\nlines\nok:\nx\nerror:\ny\n");
    EXPECT_EQ(error_text("boom", {{"stdout", "ends with a line end\n"}}), "Error: boom\nstdout:\nends with a line end\n");
    EXPECT_EQ(error_text("boom"), "Error: boom\n");

    // A JSON field is its value in the document (text when it is no JSON
    // after all), and its indented text in the report.
    const ErrorFields json_fields = {{"blocked_requests", R"([{"method":"POST","step":1}])"},
                                     {"bad", "[1,"},
                                     {"ok", "true"}};
    EXPECT_EQ(error_object("Run failed", 2, {{"stdout", "x"}}, json_fields),
              (Json{{"ok", false}, {"error", "Run failed"}, {"elapsed_ms", 2.0}, {"stdout", "x"},
                    {"blocked_requests", Json::array({{{"method", "POST"}, {"step", 1}}})}, {"bad", "[1,"}}));
    EXPECT_EQ(error_text("Run failed", {}, {{"steps", "[]"}, {"list", R"([{"a":1}])"}}),
              "Error: Run failed\nsteps:\n[]\nlist:\n[\n  {\n    \"a\": 1\n  }\n]\n");

    // Context wrapped around an error keeps its fields.
    Error inner("timed out");
    inner.with_field("stdout", "x").with_json_field("list", "[]");
    const Error outer = Error::wrap(inner, "Installer failed");
    EXPECT_EQ(outer.full_message(), "Installer failed: timed out");
    EXPECT_EQ(outer.fields(), (ErrorFields{{"stdout", "x"}}));
    EXPECT_EQ(outer.json_fields(), (ErrorFields{{"list", "[]"}}));
}

// "Interrupted" only for a command a stop request cut short: a command that
// failed once a request had come, or whose result says it was cut (a batch's
// record). One that returned its result did its work, whatever came meanwhile.
TEST(Runner, OnlyACommandCutShortEndsInterrupted) {
    struct Case {
        const char* name;
        bool failed;
        Json result;
        bool stop_requested;
        Ending ending;
    };
    const Json written{{"key", "k"}, {"value", "v"}};
    const Json cut_batch{{"ok", false}, {"error", "Interrupted"}, {"failed_step", 1}};
    const Json failed_batch{{"ok", false}, {"error", "Step #1 (sys.run) failed: boom"}, {"failed_step", 1}};
    const Case cases[] = {
        {"work done, a request came meanwhile", false, written, true, Ending::done},
        {"a wrapped result, a request came meanwhile", false, Json::array({1}), true, Ending::done},
        {"work done", false, written, false, Ending::done},
        {"failed once a request had come", true, nullptr, true, Ending::interrupted},
        {"failed on its own", true, nullptr, false, Ending::failed},
        {"a batch the request cut", false, cut_batch, true, Ending::interrupted},
        {"a batch whose step failed, a request came meanwhile", false, failed_batch, true, Ending::failed},
        {"a result that is no success", false, Json{{"ok", false}}, false, Ending::failed},
        {"ok that is no boolean", false, Json{{"ok", "false"}, {"error", "Interrupted"}}, true, Ending::done},
    };
    for (const Case& c : cases) EXPECT_EQ(command_ending(c.failed, c.result, c.stop_requested), c.ending) << c.name;
}

TEST(Runner, EnvelopeAddsOkAndElapsed) {
    EXPECT_EQ(result_envelope(Json{{"a", 1}}, 12.345678), (Json{{"a", 1}, {"ok", true}, {"elapsed_ms", 12.35}}));
    EXPECT_EQ(result_envelope(Json{{"ok", false}, {"elapsed_ms", 99}}, 0.004),
              (Json{{"ok", false}, {"elapsed_ms", 0.0}}));
    EXPECT_EQ(result_envelope(Json::array({1}), 1.005), (Json{{"ok", true}, {"elapsed_ms", 1.0}, {"result", {1}}}));
    EXPECT_EQ(result_envelope(nullptr, 2), (Json{{"ok", true}, {"elapsed_ms", 2.0}, {"result", nullptr}}));
    EXPECT_EQ(result_envelope("s", 2)["result"], "s");
    EXPECT_EQ(error_object("boom: cause", 3.14159), (Json{{"ok", false}, {"error", "boom: cause"}, {"elapsed_ms", 3.14}}));
    EXPECT_EQ(to_pretty(result_envelope(Json{{"b", 1}, {"a", 2}}, 1)),
              "{\n  \"a\": 2,\n  \"b\": 1,\n  \"elapsed_ms\": 1.0,\n  \"ok\": true\n}");
}

}  // namespace
}  // namespace tovak::cli
