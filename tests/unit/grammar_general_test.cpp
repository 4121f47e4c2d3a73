// Grammar of the general command groups (screen, keyboard, clipboard, batch,
// preview, session, log, knowledge, watch, skill, repl): each command line runs
// through the real pipeline (global options moved to the front, parse,
// extraction) and must give exactly the expected command value or argument error.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "cli/commands.h"
#include "cli/overloaded.h"
#include "cli/extract.h"
#include "grammar_util.h"

namespace {

using namespace tovak;
using cli::ArgErrorKind;
using test::parse_line;

// An argument error: its kind and a piece of the text the user sees.
struct Err {
    ArgErrorKind kind;
    std::string text;
};
struct Repl {};

using Expected = std::variant<Err, Repl, cli::ScreenCommand, cli::KeyboardCommand, cli::ClipboardCommand,
                              cli::BatchCommand, cli::PreviewCommand, cli::SessionCommand, cli::LogCommand,
                              cli::KnowledgeCommand, cli::WatchCommand, cli::SkillCommand>;

struct Row {
    std::vector<std::string> words;
    Expected expected;
};

std::string joined(const std::vector<std::string>& words) {
    std::string s = "tovak";
    for (const auto& w : words) s += " '" + w + "'";
    return s;
}

void check(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(joined(row.words));
        test::ParseOutcome out = parse_line(row.words);
        std::visit(cli::Overloaded{
                       [&](const Err& err) {
                           ASSERT_TRUE(out.error) << "parsed, but an argument error was expected";
                           EXPECT_EQ(out.error->kind, err.kind) << out.error->rendered;
                           EXPECT_EQ(out.error->exit_code(), 2);
                           EXPECT_NE(out.error->rendered.find(err.text), std::string::npos)
                               << "expected \"" << err.text << "\" in:\n"
                               << out.error->rendered;
                       },
                       [&](const Repl&) {
                           ASSERT_TRUE(out.cli) << out.error->rendered;
                           ASSERT_TRUE(out.cli->command);
                           EXPECT_TRUE(std::holds_alternative<cli::ReplCommand>(*out.cli->command));
                       },
                       [&](const auto& group) {
                           using Group = std::decay_t<decltype(group)>;
                           ASSERT_TRUE(out.cli) << out.error->rendered;
                           ASSERT_TRUE(out.cli->command);
                           ASSERT_TRUE(std::holds_alternative<Group>(*out.cli->command));
                           EXPECT_TRUE(test::command_of<Group>(out) == group) << "value differs";
                       }},
                   row.expected);
    }
}

// The help of a command word given alone, reported as an argument error.
Err word_help(const std::string& word) {
    return {ArgErrorKind::DisplayHelpOnMissingArgumentOrSubcommand, "Usage: tovak " + word + " [OPTIONS] <COMMAND>"};
}
Err missing(const std::string& display) {
    return {ArgErrorKind::MissingRequiredArgument, "the following required arguments were not provided:\n  " + display};
}
Err unexpected(const std::string& word) {
    return {ArgErrorKind::UnknownArgument, "error: unexpected argument '" + word + "' found"};
}
Err no_value(const std::string& display) {
    return {ArgErrorKind::InvalidValue, "error: a value is required for '" + display + "' but none was supplied"};
}
Err empty_path(const std::string& display) {
    return {ArgErrorKind::EmptyValue, "error: a value is required for '" + display + "' but none was supplied"};
}
Err bad_value(const std::string& word, const std::string& display, const std::string& reason) {
    return {ArgErrorKind::ValueValidation, "error: invalid value '" + word + "' for '" + display + "': " + reason};
}
Err twice(const std::string& display) {
    return {ArgErrorKind::ArgumentConflict, "error: the argument '" + display + "' cannot be used multiple times"};
}
Err switch_value(const std::string& value, const std::string& display) {
    return {ArgErrorKind::TooManyValues,
            "error: unexpected value '" + value + "' for '" + display + "' found; no more were expected"};
}
const char* kInvalidDigit = "invalid digit found in string";

// ---------------------------------------------------------------- screen

using Capture = cli::ScreenCommand::Capture;
using Pixel = cli::ScreenCommand::Pixel;

TEST(GrammarScreen, CommandLines) {
    const double inf = std::numeric_limits<double>::infinity();
    check({
        {{"screen", "capture"}, cli::ScreenCommand{Capture{.scale = 1}}},
        {{"screen", "capture", "-o", "shot.png", "-m", "1", "-a", "-g", "--scale", "0.5"},
         cli::ScreenCommand{Capture{.output = "shot.png", .monitor = 1, .annotate = true, .grid = true, .scale = 0.5}}},
        {{"screen", "capture", "-oshot.png", "--monitor=3", "-ag"},
         cli::ScreenCommand{Capture{.output = "shot.png", .monitor = 3, .annotate = true, .grid = true, .scale = 1}}},
        {{"screen", "capture", "--monitor", "+2"}, cli::ScreenCommand{Capture{.monitor = 2, .scale = 1}}},
        {{"screen", "capture", "--monitor", "-1"}, no_value("--monitor <MONITOR>")},
        {{"screen", "capture", "--hwnd", "723"}, cli::ScreenCommand{Capture{.hwnd = 723, .scale = 1}}},
        {{"screen", "capture", "--hwnd", "18446744073709551615"},
         cli::ScreenCommand{Capture{.hwnd = UINT64_MAX, .scale = 1}}},
        {{"screen", "capture", "--hwnd", "0x2D3"}, bad_value("0x2D3", "--hwnd <HWND>", kInvalidDigit)},
        {{"screen", "capture", "--hwnd", "18446744073709551616"},
         bad_value("18446744073709551616", "--hwnd <HWND>", "number too large to fit in target type")},
        // The window options are not checked against each other here.
        {{"screen", "capture", "-w", "Note", "--hwnd", "5", "--title", "T", "-r", "0,0,10,10", "--focus"},
         cli::ScreenCommand{
             Capture{.window = "Note", .hwnd = 5, .title = "T", .region = "0,0,10,10", .scale = 1, .focus = true}}},
        {{"screen", "capture", "--window", ""}, cli::ScreenCommand{Capture{.window = "", .scale = 1}}},
        {{"screen", "capture", "--output", ""}, empty_path("--output <OUTPUT>")},
        {{"screen", "capture", "--scale=inf"}, cli::ScreenCommand{Capture{.scale = inf}}},
        {{"screen", "capture", "--scale=-1"}, bad_value("-1", "--scale <SCALE>", "the scale must be a number above 0")},
        {{"screen", "capture", "--scale", "-1"}, no_value("--scale <SCALE>")},
        {{"screen", "capture", "--scale", "big"}, bad_value("big", "--scale <SCALE>", "invalid float literal")},
        {{"screen", "capture", "--annotate=true"}, switch_value("true", "--annotate")},
        {{"screen", "capture", "-a", "--annotate"}, twice("--annotate")},
        {{"screen", "capture", "-o", "a.png", "-o", "b.png"}, twice("--output <OUTPUT>")},
        {{"screen", "capture", "--output"}, no_value("--output <OUTPUT>")},
        {{"screen", "capture", "--monochrome"}, unexpected("--monochrome")},
        {{"screen", "capture", "extra"}, unexpected("extra")},
        {{"screen", "pixel", "10", "20"}, cli::ScreenCommand{Pixel{10, 20}}},
        {{"screen", "pixel", "+10", "20"}, cli::ScreenCommand{Pixel{10, 20}}},
        {{"screen", "pixel", "10"}, missing("<Y>")},
        {{"screen", "pixel"}, missing("<X>\n  <Y>")},
        {{"screen", "pixel", "1", "2", "3"}, unexpected("3")},
        // A hyphen-led word is an option, so a negative coordinate follows `--`.
        {{"screen", "pixel", "-5", "10"}, unexpected("-5")},
        {{"screen", "pixel", "--", "-5", "10"}, cli::ScreenCommand{Pixel{-5, 10}}},
        {{"screen", "pixel", "--", "-1920", "-1"}, cli::ScreenCommand{Pixel{-1920, -1}}},
        {{"screen", "pixel", "2147483648", "0"},
         bad_value("2147483648", "<X>", "2147483648 is not in -2147483648..=2147483647")},
        {{"screen", "pixel", "--", "-2147483648", "2147483647"},
         cli::ScreenCommand{Pixel{INT32_MIN, INT32_MAX}}},
        {{"screen", "pixel", "--", "0", "-2147483649"},
         bad_value("-2147483649", "<Y>", "-2147483649 is not in -2147483648..=2147483647")},
        {{"screen", "pixel", "1.5", "0"}, bad_value("1.5", "<X>", kInvalidDigit)},
        {{"screen", "pixel", "", "0"}, bad_value("", "<X>", "cannot parse integer from empty string")},
        // Global options may stand after the words.
        {{"screen", "pixel", "3", "4", "--json"}, cli::ScreenCommand{Pixel{3, 4}}},
        {{"screen"}, word_help("screen")},
        {{"screen", "--json"}, word_help("screen")},
        {{"screen", "shoot"}, Err{ArgErrorKind::InvalidSubcommand, "error: unrecognized subcommand 'shoot'"}},
        {{"screen", "Capture"}, Err{ArgErrorKind::InvalidSubcommand, "error: unrecognized subcommand 'Capture'"}},
    });
}

// ---------------------------------------------------------------- keyboard and clipboard

using Press = cli::KeyboardCommand::Press;
using Type = cli::KeyboardCommand::Type;

TEST(GrammarKeyboard, CommandLines) {
    check({
        {{"keyboard", "press", "enter"}, cli::KeyboardCommand{Press{{"enter"}, 50}}},
        {{"keyboard", "press", "ctrl+s", "alt+tab"}, cli::KeyboardCommand{Press{{"ctrl+s", "alt+tab"}, 50}}},
        // The chord list gathers the words on both sides of an option.
        {{"keyboard", "press", "ctrl+s", "--interval-ms", "100", "enter"},
         cli::KeyboardCommand{Press{{"ctrl+s", "enter"}, 100}}},
        {{"keyboard", "press", "--interval-ms=0", "a", "b", "c"}, cli::KeyboardCommand{Press{{"a", "b", "c"}, 0}}},
        {{"keyboard", "press", "-"}, cli::KeyboardCommand{Press{{"-"}, 50}}},
        {{"keyboard", "press", "--", "-x", "enter"}, cli::KeyboardCommand{Press{{"-x", "enter"}, 50}}},
        {{"keyboard", "press"}, missing("<COMBOS>")},
        {{"keyboard", "press", "--interval-ms", "5"}, missing("<COMBOS>")},
        {{"keyboard", "press", "a", "--interval-ms", "-1"}, no_value("--interval-ms <INTERVAL_MS>")},
        {{"keyboard", "press", "a", "--interval-ms", "0x10"},
         bad_value("0x10", "--interval-ms <INTERVAL_MS>", kInvalidDigit)},
        {{"keyboard", "press", "a", "--interval-ms", "1", "--interval-ms", "2"}, twice("--interval-ms <INTERVAL_MS>")},
        {{"keyboard", "hotkey", "ctrl+shift+esc"}, cli::KeyboardCommand{cli::KeyboardCommand::Hotkey{"ctrl+shift+esc"}}},
        {{"keyboard", "hotkey"}, missing("<COMBO>")},
        {{"keyboard", "hotkey", "ctrl+c", "ctrl+v"}, unexpected("ctrl+v")},
        {{"keyboard", "type", "hello world", "--enter"}, cli::KeyboardCommand{Type{"hello world", 0, false, true}}},
        {{"keyboard", "type", "hello", "world"}, unexpected("world")},
        {{"keyboard", "type", "--clear", "--delay-ms", "+20", "안녕"}, cli::KeyboardCommand{Type{"안녕", 20, true, false}}},
        {{"keyboard", "type", ""}, cli::KeyboardCommand{Type{"", 0, false, false}}},
        {{"keyboard", "type", "-x"}, unexpected("-x")},
        {{"keyboard", "type", "--", "-x"}, cli::KeyboardCommand{Type{"-x", 0, false, false}}},
        {{"keyboard", "type", "--delay-ms", "-1", "abc"}, no_value("--delay-ms <DELAY_MS>")},
        {{"keyboard", "type", "abc", "--delay-ms"}, no_value("--delay-ms <DELAY_MS>")},
        {{"keyboard", "type", "abc", "--clear=yes"}, switch_value("yes", "--clear")},
        {{"keyboard", "type", "abc", "--enter", "--enter"}, twice("--enter")},
        {{"keyboard", "type"}, missing("<TEXT>")},
        {{"keyboard", "down", "shift"}, cli::KeyboardCommand{cli::KeyboardCommand::Down{"shift"}}},
        {{"key", "down", "shift"}, cli::KeyboardCommand{cli::KeyboardCommand::Down{"shift"}}},
        {{"key", "up", "shift"}, cli::KeyboardCommand{cli::KeyboardCommand::Up{"shift"}}},
        {{"keyboard", "up"}, missing("<KEY>")},
        {{"keyboard", "down", "a", "b"}, unexpected("b")},
        {{"keyboard"}, word_help("keyboard")},
        {{"key"}, word_help("keyboard")},
    });
}

TEST(GrammarClipboard, CommandLines) {
    check({
        {{"clipboard", "get"}, cli::ClipboardCommand{cli::ClipboardCommand::Get{}}},
        {{"clip", "get"}, cli::ClipboardCommand{cli::ClipboardCommand::Get{}}},
        {{"clipboard", "set", "two words"}, cli::ClipboardCommand{cli::ClipboardCommand::Set{"two words"}}},
        {{"clipboard", "set", ""}, cli::ClipboardCommand{cli::ClipboardCommand::Set{""}}},
        {{"clipboard", "set", "-"}, cli::ClipboardCommand{cli::ClipboardCommand::Set{"-"}}},
        // After `--` even a global option's name is the text.
        {{"clipboard", "set", "--", "-j"}, cli::ClipboardCommand{cli::ClipboardCommand::Set{"-j"}}},
        {{"-j", "clipboard", "set", "--", "--json"}, cli::ClipboardCommand{cli::ClipboardCommand::Set{"--json"}}},
        {{"--json", "clipboard", "get", "-j"}, cli::ClipboardCommand{cli::ClipboardCommand::Get{}}},
        {{"clip", "set"}, missing("<TEXT>")},
        {{"clipboard", "set", "a", "b"}, unexpected("b")},
        {{"clipboard", "clear"}, cli::ClipboardCommand{cli::ClipboardCommand::Clear{}}},
        {{"clipboard", "get", "now"}, unexpected("now")},
        {{"clipboard", "clear", "--all"}, unexpected("--all")},
        {{"clipboard"}, word_help("clipboard")},
    });
}

// ---------------------------------------------------------------- batch and preview

using BatchRun = cli::BatchCommand::Run;
using PCapture = cli::PreviewCommand::Capture;
using Diff = cli::PreviewCommand::Diff;

TEST(GrammarBatch, CommandLines) {
    check({
        {{"batch", "run", "steps.json"}, cli::BatchCommand{BatchRun{"steps.json", false}}},
        {{"batch", "run", "--continue-on-error", "steps.json"}, cli::BatchCommand{BatchRun{"steps.json", true}}},
        {{"batch", "run", "steps.json", "--continue-on-error"}, cli::BatchCommand{BatchRun{"steps.json", true}}},
        {{"batch", "run", R"([{"action":"sleep","ms":5}])"},
         cli::BatchCommand{BatchRun{R"([{"action":"sleep","ms":5}])", false}}},
        {{"batch", "run", ""}, cli::BatchCommand{BatchRun{"", false}}},
        {{"batch", "run", "s.json", "--continue-on-error=true"}, switch_value("true", "--continue-on-error")},
        {{"batch", "run"}, missing("<STEPS>")},
        {{"batch", "run", "a.json", "b.json"}, unexpected("b.json")},
        {{"batch", "validate", "[]"}, cli::BatchCommand{cli::BatchCommand::Validate{"[]"}}},
        {{"batch", "validate", "[]", "--continue-on-error"}, unexpected("--continue-on-error")},
        {{"batch", "validate"}, missing("<STEPS>")},
        {{"batch"}, word_help("batch")},
    });
}

TEST(GrammarPreview, CommandLines) {
    check({
        {{"preview", "recipes"}, cli::PreviewCommand{cli::PreviewCommand::Recipes{}}},
        {{"preview", "recipes", "x"}, unexpected("x")},
        {{"preview", "recipes", "--recipe", "a"}, unexpected("--recipe")},
        {{"preview", "recipes", "-j"}, cli::PreviewCommand{cli::PreviewCommand::Recipes{}}},
        {{"preview", "capture"}, cli::PreviewCommand{PCapture{.recipe = "desktop-state"}}},
        {{"preview", "capture", "--recipe", "custom"}, cli::PreviewCommand{PCapture{.recipe = "custom"}}},
        {{"preview", "capture", "-w", "Note", "--title", "T", "--hwnd", "+31", "-o", "out"},
         cli::PreviewCommand{
             PCapture{.recipe = "desktop-state", .window = "Note", .hwnd = 31, .title = "T", .output_dir = "out"}}},
        {{"preview", "capture", "--hwnd", "0x1F"}, bad_value("0x1F", "--hwnd <HWND>", kInvalidDigit)},
        {{"preview", "capture", "--output-dir", ""}, empty_path("--output-dir <OUTPUT_DIR>")},
        {{"preview", "capture", "--window", ""}, cli::PreviewCommand{PCapture{.recipe = "desktop-state", .window = ""}}},
        {{"preview", "latest"}, cli::PreviewCommand{cli::PreviewCommand::Latest{}}},
        {{"preview", "latest", "-o", "bundles"}, cli::PreviewCommand{cli::PreviewCommand::Latest{"bundles"}}},
        {{"preview", "latest", "--recipe", "x"}, unexpected("--recipe")},
        {{"preview", "diff", "a"}, missing("<BUNDLE_B>")},
        {{"preview", "diff", "a", "b"}, cli::PreviewCommand{Diff{"a", "b", std::nullopt}}},
        {{"preview", "diff", "-o", "out", "a", "b"}, cli::PreviewCommand{Diff{"a", "b", "out"}}},
        {{"preview", "diff", "a", ""}, empty_path("<BUNDLE_B>")},
        {{"preview", "diff", "a", "b", "c"}, unexpected("c")},
        {{"preview"}, word_help("preview")},
    });
}

// ---------------------------------------------------------------- session and log

using History = cli::SessionCommand::History;
using List = cli::LogCommand::List;

TEST(GrammarSession, CommandLines) {
    check({
        {{"session", "status"}, cli::SessionCommand{cli::SessionCommand::Status{}}},
        {{"session", "history"}, cli::SessionCommand{History{20}}},
        {{"session", "history", "-n", "5"}, cli::SessionCommand{History{5}}},
        {{"session", "history", "-n5"}, cli::SessionCommand{History{5}}},
        {{"session", "history", "--limit=5"}, cli::SessionCommand{History{5}}},
        {{"session", "history", "--limit", "+7"}, cli::SessionCommand{History{7}}},
        {{"session", "history", "--limit", "0"}, cli::SessionCommand{History{0}}},
        {{"session", "history", "--limit", "-5"}, no_value("--limit <LIMIT>")},
        {{"session", "history", "--limit=-5"}, bad_value("-5", "--limit <LIMIT>", kInvalidDigit)},
        {{"session", "history", "--limit", "1e3"}, bad_value("1e3", "--limit <LIMIT>", kInvalidDigit)},
        {{"session", "history", "-n", "1", "-n", "2"}, twice("--limit <LIMIT>")},
        {{"session", "history", "--session", "s.json", "-n", "3"}, cli::SessionCommand{History{3}}},
        {{"session", "clear"}, cli::SessionCommand{cli::SessionCommand::Clear{}}},
        {{"session", "undo"}, cli::SessionCommand{cli::SessionCommand::Undo{}}},
        {{"session", "redo"}, cli::SessionCommand{cli::SessionCommand::Redo{}}},
        {{"session", "path"}, cli::SessionCommand{cli::SessionCommand::Path{}}},
        {{"session", "status", "--limit", "5"}, unexpected("--limit")},
        {{"session", "undo", "2"}, unexpected("2")},
        {{"session"}, word_help("session")},
    });
}

TEST(GrammarLog, CommandLines) {
    check({
        {{"log", "list"}, cli::LogCommand{List{.limit = 30}}},
        {{"logs", "list"}, cli::LogCommand{List{.limit = 30}}},
        // An empty search text is a given search text, unlike an absent one.
        {{"log", "list", "--grep", "", "--category", "ui", "--errors", "--since", "2024-01-01", "-n", "3"},
         cli::LogCommand{List{.limit = 3, .grep = "", .category = "ui", .errors = true, .since = "2024-01-01"}}},
        {{"log", "list", "--since=-1h"}, cli::LogCommand{List{.limit = 30, .since = "-1h"}}},
        {{"log", "list", "--json", "-n", "2"}, cli::LogCommand{List{.limit = 2}}},
        {{"log", "list", "--errors=1"}, switch_value("1", "--errors")},
        {{"log", "list", "-n", "-5"}, no_value("--limit <LIMIT>")},
        {{"log", "list", "-n", "2.5"}, bad_value("2.5", "--limit <LIMIT>", kInvalidDigit)},
        {{"log", "list", "--grep", "a", "--grep", "b"}, twice("--grep <GREP>")},
        {{"log", "stats"}, cli::LogCommand{cli::LogCommand::Stats{}}},
        {{"log", "clear"}, cli::LogCommand{cli::LogCommand::Clear{}}},
        {{"log", "config"}, cli::LogCommand{cli::LogCommand::Config{}}},
        {{"log", "stats", "--errors"}, unexpected("--errors")},
        {{"log", "set-dir", "D:/tovak data"}, cli::LogCommand{cli::LogCommand::SetDir{"D:/tovak data"}}},
        {{"log", "set-dir"}, missing("<PATH>")},
        {{"log", "set-dir", ""}, empty_path("<PATH>")},
        {{"log", "set-dir", "a", "b"}, unexpected("b")},
        {{"log"}, word_help("log")},
        {{"logs"}, word_help("log")},
    });
}

// ---------------------------------------------------------------- knowledge, watch, skill, repl

using KSet = cli::KnowledgeCommand::Set;
using Start = cli::WatchCommand::Start;

TEST(GrammarKnowledge, CommandLines) {
    const Err possible{ArgErrorKind::InvalidValue, "'--prefer-dark <PREFER_DARK>'\n  [possible values: true, false]"};
    check({
        {{"knowledge", "list"}, cli::KnowledgeCommand{cli::KnowledgeCommand::List{}}},
        {{"kb", "list"}, cli::KnowledgeCommand{cli::KnowledgeCommand::List{}}},
        {{"knowledge", "get", "gimp"}, cli::KnowledgeCommand{cli::KnowledgeCommand::Get{"gimp"}}},
        {{"knowledge", "get"}, missing("<APP>")},
        {{"knowledge", "set", "notepad"}, cli::KnowledgeCommand{KSet{.app = "notepad"}}},
        {{"knowledge", "set", "notepad", "--prefer-dark", "false"},
         cli::KnowledgeCommand{KSet{.app = "notepad", .prefer_dark = false}}},
        {{"knowledge", "set", "--prefer-dark=true", "gimp", "--popup-title", "Save changes?", "--popup-key", "esc",
          "--shortcut", "scale_confirm=alt+s", "--note", "theme=dark"},
         cli::KnowledgeCommand{KSet{.app = "gimp",
                                    .prefer_dark = true,
                                    .popup_title = "Save changes?",
                                    .popup_key = "esc",
                                    .shortcut = "scale_confirm=alt+s",
                                    .note = "theme=dark"}}},
        {{"knowledge", "set", "a", "--prefer-dark", "True"}, possible},
        {{"knowledge", "set", "a", "--prefer-dark", "yes"}, possible},
        {{"knowledge", "set", "a", "--prefer-dark", ""}, possible},
        {{"knowledge", "set", "a", "--prefer-dark"}, no_value("--prefer-dark <PREFER_DARK>")},
        {{"knowledge", "set", "a", "--shortcut", "x=alt+s", "--shortcut", "y=b"}, twice("--shortcut <SHORTCUT>")},
        {{"knowledge", "set", "--note", "k=v"}, missing("<APP>")},
        {{"knowledge", "set", "a", "b"}, unexpected("b")},
        {{"knowledge", "clear"}, cli::KnowledgeCommand{cli::KnowledgeCommand::Clear{std::nullopt}}},
        {{"knowledge", "clear", "gimp"}, cli::KnowledgeCommand{cli::KnowledgeCommand::Clear{"gimp"}}},
        {{"knowledge", "clear", ""}, cli::KnowledgeCommand{cli::KnowledgeCommand::Clear{""}}},
        {{"knowledge", "clear", "a", "b"}, unexpected("b")},
        {{"knowledge"}, word_help("knowledge")},
        {{"kb"}, word_help("knowledge")},
    });
}

TEST(GrammarWatch, CommandLines) {
    check({
        {{"watch", "start"}, cli::WatchCommand{Start{350, false, false, false, std::nullopt}}},
        {{"watch", "start", "--max-secs", "60"}, cli::WatchCommand{Start{350, false, false, false, 60}}},
        {{"watch", "start", "--interval-ms", "0"}, cli::WatchCommand{Start{0, false, false, false, std::nullopt}}},
        {{"watch", "start", "--no-dark-auto", "--foreground", "--no-ocr"},
         cli::WatchCommand{Start{350, true, true, true, std::nullopt}}},
        {{"watch", "start", "--interval-ms", "-1"}, no_value("--interval-ms <INTERVAL_MS>")},
        {{"watch", "start", "--interval-ms", "2.5"}, bad_value("2.5", "--interval-ms <INTERVAL_MS>", kInvalidDigit)},
        {{"watch", "start", "--max-secs", "x"}, bad_value("x", "--max-secs <MAX_SECS>", kInvalidDigit)},
        {{"watch", "start", "--no-ocr=false"}, switch_value("false", "--no-ocr")},
        {{"watch", "start", "--foreground", "--foreground"}, twice("--foreground")},
        {{"watch", "start", "now"}, unexpected("now")},
        {{"watch", "status"}, cli::WatchCommand{cli::WatchCommand::Status{}}},
        {{"watch", "stop"}, cli::WatchCommand{cli::WatchCommand::Stop{}}},
        {{"watch", "stop", "--force"}, unexpected("--force")},
        {{"watch"}, word_help("watch")},
    });
}

TEST(GrammarSkill, CommandLines) {
    check({
        {{"skill", "status"}, cli::SkillCommand{cli::SkillCommand::Status{}}},
        {{"skill", "install"}, cli::SkillCommand{cli::SkillCommand::Install{"all"}}},
        {{"skill", "install", "claude"}, cli::SkillCommand{cli::SkillCommand::Install{"claude"}}},
        {{"skill", "install", ""}, cli::SkillCommand{cli::SkillCommand::Install{""}}},
        {{"skill", "install", "nobody"}, cli::SkillCommand{cli::SkillCommand::Install{"nobody"}}},
        {{"skill", "install", "claude", "codex"}, unexpected("codex")},
        {{"skill", "status", "claude"}, unexpected("claude")},
        {{"skill"}, word_help("skill")},
    });
}

TEST(GrammarRepl, CommandLines) {
    check({
        {{"repl"}, Repl{}},
        {{"repl", "--json"}, Repl{}},
        {{"repl", "--session", "s.json"}, Repl{}},
        {{"repl", "extra"}, unexpected("extra")},
        {{"repl", "--verbose"}, unexpected("--verbose")},
    });
}

// ---------------------------------------------------------------- help texts

// The help of `words` (a help request: standard output, exit code 0).
std::string help_of(const std::vector<std::string>& words) {
    test::ParseOutcome out = parse_line(words);
    if (!out.error) {
        ADD_FAILURE() << joined(words) << " parsed instead of asking for help";
        return "";
    }
    EXPECT_EQ(out.error->kind, ArgErrorKind::DisplayHelp) << joined(words);
    EXPECT_EQ(out.error->exit_code(), 0) << joined(words);
    return out.error->rendered;
}

// The line of `text` that mentions `needle`.
std::string line_with(const std::string& text, const std::string& needle) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(needle) != std::string::npos) return line;
    return "";
}

TEST(GrammarGeneralHelp, OptionLinesShowDefaultsPossibleValuesAndHelp) {
    struct Case {
        std::vector<std::string> words;
        std::string option;  // identifies the line
        std::string shown;   // must stand on that line
    };
    const std::vector<Case> cases = {
        {{"screen", "capture", "--help"}, "--scale <SCALE>", "[default: 1]"},
        {{"screen", "capture", "--help"}, "-o, --output <OUTPUT>", "-o, --output <OUTPUT>"},
        {{"screen", "capture", "--help"}, "--hwnd <HWND>", "--hwnd <HWND>"},
        {{"screen", "pixel", "-h"}, "Usage:", "tovak screen pixel [OPTIONS] <X> <Y>"},
        {{"keyboard", "press", "--help"}, "--interval-ms <INTERVAL_MS>", "[default: 50]"},
        {{"keyboard", "press", "--help"}, "Usage:", "<COMBOS>..."},
        {{"keyboard", "type", "--help"}, "--delay-ms <DELAY_MS>", "[default: 0]"},
        {{"preview", "capture", "--help"}, "--recipe <RECIPE>", "[default: desktop-state]"},
        {{"preview", "capture", "--help"}, "--output-dir <OUTPUT_DIR>", "-o, --output-dir <OUTPUT_DIR>"},
        {{"session", "history", "--help"}, "--limit <LIMIT>", "[default: 20]"},
        {{"log", "list", "--help"}, "--limit <LIMIT>", "[default: 30]"},
        {{"watch", "start", "--help"}, "--interval-ms <INTERVAL_MS>", "[default: 350]"},
        {{"skill", "install", "--help"}, "  [TARGET]", "[default: all]"},
        {{"knowledge", "set", "--help"}, "--prefer-dark <PREFER_DARK>", "[possible values: true, false]"},
        {{"knowledge", "set", "--help"}, "--shortcut <SHORTCUT>",
         "Shortcut recipe as NAME=key1,key2 (e.g., scale_confirm=alt+s)"},
        {{"knowledge", "set", "--help"}, "--note <NOTE>", "Free-form note as KEY=VALUE"},
        {{"knowledge", "clear", "--help"}, "Usage:", "tovak knowledge clear [OPTIONS] [APP]"},
        // The global options are listed below every subcommand.
        {{"log", "set-dir", "--help"}, "--session <SESSION>", "Path to custom session JSON file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.words));
        std::string help = help_of(c.words);
        std::string line = line_with(help, c.option);
        EXPECT_NE(line.find(c.shown), std::string::npos) << "line: '" << line << "'\nin:\n" << help;
    }
}

TEST(GrammarGeneralHelp, WordHelpListsSubcommandsInOrderWithAboutTexts) {
    using Subs = std::vector<std::pair<std::string, std::string>>;
    const std::vector<std::pair<std::string, Subs>> words = {
        {"screen",
         {{"capture", "Capture screen, display, window, or region to PNG"},
          {"pixel", "Inspect RGBA color of a screen pixel"}}},
        {"keyboard",
         {{"press", "Press keys or combos (e.g., ctrl+s enter)"},
          {"hotkey", "Alias for hotkey combo"},
          {"type", "Type Unicode/Korean text directly"},
          {"down", "Hold key down"},
          {"up", "Release key"}}},
        {"clipboard", {{"get", "Read clipboard text"}, {"set", "Write text to clipboard"}, {"clear", "Empty clipboard"}}},
        {"batch",
         {{"run", "Run a JSON array of automation steps (inline JSON or file path)"},
          {"validate", "Validate a JSON array of automation steps without executing"}}},
        {"preview",
         {{"recipes", "List available preview bundle recipes"},
          {"capture", "Capture a preview bundle"},
          {"latest", "Get latest preview bundle metadata"},
          {"diff", "Diff two preview bundles"}}},
        {"session",
         {{"status", "Show session metadata and ref counts"},
          {"history", "Show recent session history"},
          {"clear", "Clear session state"},
          {"undo", "Undo last reversible action"},
          {"redo", "Redo previously undone action"},
          {"path", "Show session JSON file path"}}},
        {"log",
         {{"list", "Query action logs"},
          {"stats", "Show aggregated action log statistics"},
          {"clear", "Clear stored action logs"},
          {"config", "Show storage & config path"},
          {"set-dir", "Set custom storage directory"}}},
        {"knowledge",
         {{"list", "List all cached app knowledge entries"},
          {"get", "Show knowledge entry for a specific app (e.g., gimp, audacity)"},
          {"set", "Set or update app knowledge hints (dark OCR preference, popups, shortcuts, notes)"},
          {"clear", "Clear cached knowledge for one app or all apps"}}},
        {"watch",
         {{"start", "Start background UI/OCR observation cache daemon"},
          {"status", "Inspect watcher status and latest cached snapshot"},
          {"stop", "Stop background watch daemon"}}},
        {"skill",
         {{"status", "Show installed SKILL.md status for local agents"},
          {"install", "Install embedded SKILL.md into agent skill directories (all|agy|claude|codex)"}}},
    };
    for (const auto& [word, subs] : words) {
        SCOPED_TRACE(word);
        std::string help = help_of({word, "--help"});
        // The rows of the "Commands:" section, up to the blank line.
        size_t from = help.find("Commands:\n");
        ASSERT_NE(from, std::string::npos) << help;
        size_t to = help.find("\n\n", from);
        std::istringstream rows(help.substr(from + 10, to - from - 10));
        Subs listed;
        for (std::string line; std::getline(rows, line);) {
            size_t name_at = line.find_first_not_of(' ');
            size_t gap = line.find("  ", name_at);
            std::string name = line.substr(name_at, gap - name_at);
            std::string about = gap == std::string::npos ? "" : line.substr(line.find_first_not_of(' ', gap));
            listed.emplace_back(name, about);
        }
        Subs expected = subs;
        expected.emplace_back("help", "Print this message or the help of the given subcommand(s)");
        EXPECT_EQ(listed, expected) << help;
        // The same text, however the help is asked for.
        EXPECT_EQ(help_of({word, "-h"}), help);
        EXPECT_EQ(help_of({"help", word}), help);
    }
}

TEST(GrammarGeneralHelp, WordAloneAnswersWithItsHelpAsAnError) {
    for (const std::string word : {"screen", "keyboard", "clipboard", "batch", "preview", "session", "log",
                                   "knowledge", "watch", "skill"}) {
        SCOPED_TRACE(word);
        test::ParseOutcome out = parse_line({word});
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.error->kind, ArgErrorKind::DisplayHelpOnMissingArgumentOrSubcommand);
        EXPECT_EQ(out.error->exit_code(), 2);
        EXPECT_EQ(out.error->rendered, help_of({word, "--help"}));
    }
}

// ---------------------------------------------------------------- the watch daemon's command line

TEST(GrammarWatch, DaemonCommandLineParsesBackToTheSameStart) {
    const std::vector<Start> starts = {
        {500, true, false, false, 60},
        {350, false, true, false, std::nullopt},
        {0, true, true, true, 0},
        {UINT64_MAX, false, false, false, UINT64_MAX},
    };
    for (const Start& start : starts) {
        std::vector<std::string> args = cli::watch_daemon_args(start);
        SCOPED_TRACE(joined(args));
        test::ParseOutcome out = parse_line(args);
        ASSERT_TRUE(out.cli) << out.error->rendered;
        const auto& parsed = std::get<Start>(test::command_of<cli::WatchCommand>(out).value);
        Start daemon = start;
        daemon.foreground = true;  // the daemon is always the foreground loop
        EXPECT_TRUE(parsed == daemon);
    }
    EXPECT_EQ(cli::watch_daemon_args({500, true, false, false, 60}),
              (std::vector<std::string>{"watch", "start", "--foreground", "--interval-ms", "500", "--no-ocr",
                                        "--max-secs", "60"}));
}

// ---------------------------------------------------------------- extraction consistency checks

// The readers check the parse result they are given: a level without a chosen
// subcommand, an unknown subcommand name, or an always-present field without a
// value are reported, never guessed.
TEST(GrammarGeneralExtraction, InconsistentParseResultsAreArgumentErrors) {
    using Reader = std::function<void(cli::ArgMatches&)>;
    const std::vector<std::pair<std::string, Reader>> readers = {
        {"screen", [](cli::ArgMatches& m) { cli::screen_from_matches(m); }},
        {"keyboard", [](cli::ArgMatches& m) { cli::keyboard_from_matches(m); }},
        {"clipboard", [](cli::ArgMatches& m) { cli::clipboard_from_matches(m); }},
        {"batch", [](cli::ArgMatches& m) { cli::batch_from_matches(m); }},
        {"preview", [](cli::ArgMatches& m) { cli::preview_from_matches(m); }},
        {"session", [](cli::ArgMatches& m) { cli::session_from_matches(m); }},
        {"log", [](cli::ArgMatches& m) { cli::log_from_matches(m); }},
        {"knowledge", [](cli::ArgMatches& m) { cli::knowledge_from_matches(m); }},
        {"watch", [](cli::ArgMatches& m) { cli::watch_from_matches(m); }},
        {"skill", [](cli::ArgMatches& m) { cli::skill_from_matches(m); }},
    };
    auto error_of = [](const Reader& read, cli::ArgMatches& m) -> std::optional<cli::ArgError> {
        try {
            read(m);
        } catch (const cli::ArgError& e) {
            return e;
        }
        return std::nullopt;
    };
    for (const auto& [word, read] : readers) {
        SCOPED_TRACE(word);
        cli::ArgMatches none;
        auto e = error_of(read, none);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind, ArgErrorKind::MissingSubcommand);
        EXPECT_STREQ(e->what(), "a subcommand is required but one was not provided");

        cli::ArgMatches unknown;
        unknown.set_subcommand("bogus", cli::ArgMatches{});
        e = error_of(read, unknown);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind, ArgErrorKind::InvalidSubcommand);
        EXPECT_STREQ(e->what(), "the subcommand 'bogus' wasn't recognized");
        EXPECT_EQ(e->exit_code(), 2);
    }

    // A subcommand level holding `present` but not `id`.
    struct Case {
        std::string word, sub, id;
        std::function<void(cli::ArgMatches&)> present;
    };
    auto text = [](const char* id) {
        return [id](cli::ArgMatches& m) {
            cli::ParsedValue v;
            v.text = "x";
            m.push(id, v, cli::ValueSource::CommandLine, true);
        };
    };
    auto off = [](const char* id) { return [id](cli::ArgMatches& m) { m.set_flag(id, false, cli::ValueSource::Default); }; };
    auto nothing = [](cli::ArgMatches&) {};
    const std::vector<Case> cases = {
        {"log", "list", "limit", off("errors")},
        {"batch", "run", "steps", off("continue_on_error")},
        {"batch", "run", "continue_on_error", text("steps")},
        {"preview", "capture", "recipe", nothing},
        {"preview", "diff", "bundle_a", nothing},
        {"session", "history", "limit", nothing},
        {"skill", "install", "target", nothing},
        {"watch", "start", "interval_ms", nothing},
        {"screen", "capture", "annotate", nothing},
        {"keyboard", "press", "interval_ms", nothing},
        {"knowledge", "set", "app", nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word + " " + c.sub);
        cli::ArgMatches sub;
        c.present(sub);
        cli::ArgMatches m;
        m.set_subcommand(c.sub, std::move(sub));
        const Reader* read = nullptr;
        for (const auto& r : readers)
            if (r.first == c.word) read = &r.second;
        auto e = error_of(*read, m);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind, ArgErrorKind::MissingRequiredArgument);
        EXPECT_EQ(std::string(e->what()), "the following required argument was not provided: " + c.id);
        EXPECT_EQ(e->rendered, "error: the following required argument was not provided: " + c.id + "\n");
    }
}

}  // namespace
