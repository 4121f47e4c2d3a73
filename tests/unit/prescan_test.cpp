// Start-up pre-scan of the command line for a target desktop.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/prescan.h"

namespace tovak::cli {
namespace {

using Args = std::vector<std::string>;
using Src = DesktopSource;

struct Case {
    Args args;                        // without the program path
    std::optional<std::string> env;   // TOVAK_DESKTOP
    std::optional<std::string> target;
    Src source;
    Args filtered;                    // without the program path
};

std::string joined(const Args& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : " ") + ("[" + a + "]");
    return out;
}

const std::vector<Case> kCases = {
    // A bare --show means the default desktop and is removed.
    {{"--show", "window", "list"}, {}, "default", Src::CommandLine, {"window", "list"}},
    {{"window", "list", "--show"}, {}, "default", Src::CommandLine, {"window", "list"}},
    {{"--show", "--show", "sys", "info"}, {}, "default", Src::CommandLine, {"sys", "info"}},
    // On a `process run` line, --show followed by a window mode is that command's option.
    {{"process", "run", "notepad", "--show", "hide"}, {}, {}, Src::None, {"process", "run", "notepad", "--show", "hide"}},
    {{"process", "run", "notepad.exe", "--show", "MAX"}, {}, {}, Src::None, {"process", "run", "notepad.exe", "--show", "MAX"}},
    {{"proc", "run", "app", "--show", "normal"}, {}, {}, Src::None, {"proc", "run", "app", "--show", "normal"}},
    {{"process", "run", "app", "--show", "Maximized", "x"}, {}, {}, Src::None,
     {"process", "run", "app", "--show", "Maximized", "x"}},
    {{"--session", "s.json", "-j", "process", "run", "app", "--show", "min"}, {}, {}, Src::None,
     {"--session", "s.json", "-j", "process", "run", "app", "--show", "min"}},
    // ... and any other --show is the desktop switch; the word after it stays.
    {{"process", "run", "--show", "notepad"}, {}, "default", Src::CommandLine, {"process", "run", "notepad"}},
    {{"process", "run", "notepad.exe", "--show", "minimised"}, {}, "default", Src::CommandLine,
     {"process", "run", "notepad.exe", "minimised"}},
    {{"process", "run", "app", "--show"}, {}, "default", Src::CommandLine, {"process", "run", "app"}},
    {{"process", "run", "app", "--show", ""}, {}, "default", Src::CommandLine, {"process", "run", "app", ""}},
    {{"process", "Run", "notepad.exe", "--show", "max"}, {}, "default", Src::CommandLine,
     {"process", "Run", "notepad.exe", "max"}},
    {{"", "process", "run", "app", "--show", "max"}, {}, "default", Src::CommandLine,
     {"", "process", "run", "app", "max"}},
    {{"window", "show", "--show", "max"}, {}, "default", Src::CommandLine, {"window", "show", "max"}},
    // After `--` the words are the command's: none is a desktop switch or name.
    {{"process", "run", "app", "--", "--show", "minimised"}, {}, {}, Src::None,
     {"process", "run", "app", "--", "--show", "minimised"}},
    {{"clipboard", "set", "--", "--show"}, {}, {}, Src::None, {"clipboard", "set", "--", "--show"}},
    {{"process", "run", "app", "--", "--desktop", "x", "--desktop=y"}, {}, {}, Src::None,
     {"process", "run", "app", "--", "--desktop", "x", "--desktop=y"}},
    {{"--show", "process", "run", "app", "--", "--show"}, {}, "default", Src::CommandLine,
     {"process", "run", "app", "--", "--show"}},
    {{"--", "web", "show"}, {}, {}, Src::None, {"--", "web", "show"}},
    // --show= is never touched.
    {{"process", "run", "app", "--show=minimised"}, {}, {}, Src::None, {"process", "run", "app", "--show=minimised"}},
    // --desktop stays in the arguments; its trimmed value is the target; the last wins.
    {{"--desktop", "work", "window", "list"}, {}, "work", Src::CommandLine, {"--desktop", "work", "window", "list"}},
    {{"--desktop", "work", "--show"}, {}, "default", Src::CommandLine, {"--desktop", "work"}},
    {{"--show", "--desktop=work"}, {}, "work", Src::CommandLine, {"--desktop=work"}},
    {{"process", "run", "app", "--show", "--desktop", "x"}, {}, "x", Src::CommandLine,
     {"process", "run", "app", "--desktop", "x"}},
    {{"--desktop", " \t work \xE3\x80\x80"}, {}, "work", Src::CommandLine, {"--desktop", " \t work \xE3\x80\x80"}},
    {{"--desktop", "--show"}, {}, "--show", Src::CommandLine, {"--desktop", "--show"}},
    {{"window", "list", "--desktop"}, {}, {}, Src::None, {"window", "list", "--desktop"}},
    {{"--desktop", "   ", "sys", "info"}, {}, {}, Src::None, {"--desktop", "   ", "sys", "info"}},
    {{"--desktop=", "sys", "info"}, {}, {}, Src::None, {"--desktop=", "sys", "info"}},
    // TOVAK_DESKTOP when the command line names none.
    {{"--desktop", "   ", "sys", "info"}, " work ", "work", Src::Environment, {"--desktop", "   ", "sys", "info"}},
    {{"--desktop", "mine", "sys", "info"}, "work", "mine", Src::CommandLine, {"--desktop", "mine", "sys", "info"}},
    {{"sys", "info"}, "  ", {}, Src::None, {"sys", "info"}},
    {{"web", "show"}, "work", "work", Src::Environment, {"web", "show"}},
    // A web command that shows the browser implies "default", not explicitly.
    {{"web", "show"}, {}, "default", Src::BrowserVisible, {"web", "show"}},
    {{"web", "visible", "ON"}, {}, "default", Src::BrowserVisible, {"web", "visible", "ON"}},
    {{"browser", "visible", "1"}, {}, "default", Src::BrowserVisible, {"browser", "visible", "1"}},
    {{"web", "visible", "off"}, {}, {}, Src::None, {"web", "visible", "off"}},
    {{"web", "visible"}, {}, {}, Src::None, {"web", "visible"}},
    {{"web", "launch"}, {}, {}, Src::None, {"web", "launch"}},
    {{"browser", "launch", "--visible"}, {}, "default", Src::BrowserVisible, {"browser", "launch", "--visible"}},
    {{"--visible", "--port", "9333", "web", "launch"}, {}, "default", Src::BrowserVisible,
     {"--visible", "--port", "9333", "web", "launch"}},
    {{"web", "launch", "--url", "--visible"}, {}, {}, Src::None, {"web", "launch", "--url", "--visible"}},
    {{"web", "--profile-dir", "show", "open", "x"}, {}, {}, Src::None, {"web", "--profile-dir", "show", "open", "x"}},
    {{"Web", "show"}, {}, {}, Src::None, {"Web", "show"}},
};

TEST(DesktopPrescan, Table) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(joined(c.args) + (c.env ? " env=[" + *c.env + "]" : ""));
        Args args{"tovak.exe"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        DesktopPrescan p = prescan_desktop(args, c.env);
        EXPECT_EQ(p.target, c.target);
        EXPECT_EQ(p.source, c.source);
        Args expected{"tovak.exe"};
        expected.insert(expected.end(), c.filtered.begin(), c.filtered.end());
        EXPECT_EQ(p.args, expected);
        EXPECT_EQ(p.explicit_target(), c.source == Src::CommandLine || c.source == Src::Environment);
    }
}

TEST(DesktopPrescan, EmptyArgumentList) {
    DesktopPrescan p = prescan_desktop({}, std::nullopt);
    EXPECT_TRUE(p.args.empty());
    EXPECT_FALSE(p.target);
    p = prescan_desktop({}, std::string("work"));
    EXPECT_TRUE(p.args.empty());
    EXPECT_EQ(p.target, "work");
    EXPECT_EQ(p.source, Src::Environment);
}

}  // namespace
}  // namespace tovak::cli
