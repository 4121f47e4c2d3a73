#include "cli/startup.h"

#include <gtest/gtest.h>

using namespace tovak;

TEST(Startup, ReexecDecision) {
    const win32::CurrentDesktop interactive{"Default", false}, isolated{"work", true}, unknown{"unknown", false};
    EXPECT_FALSE(cli::needs_reexec("default", interactive));
    EXPECT_FALSE(cli::needs_reexec("WinSta0\\Default", interactive));
    EXPECT_TRUE(cli::needs_reexec("default", isolated));
    EXPECT_FALSE(cli::needs_reexec("default", unknown));
    EXPECT_FALSE(cli::needs_reexec("WORK", isolated));
    EXPECT_TRUE(cli::needs_reexec("work", interactive));
    EXPECT_TRUE(cli::needs_reexec("other", isolated));

    EXPECT_EQ(cli::desktop_station_name("Default"), "winsta0\\default");
    EXPECT_EQ(cli::desktop_station_name("work"), "winsta0\\work");
    EXPECT_EQ(cli::desktop_station_name("mysta\\desk"), "mysta\\desk");

    EXPECT_TRUE(win32::desktop_isolated("work"));
    EXPECT_FALSE(win32::desktop_isolated("DEFAULT"));
    EXPECT_FALSE(win32::desktop_isolated(""));
}

TEST(Startup, JsonFlagAndFailureReport) {
    EXPECT_TRUE(cli::json_flag({"tovak", "window", "list", "-j"}));
    EXPECT_TRUE(cli::json_flag({"tovak", "--json"}));
    EXPECT_FALSE(cli::json_flag({"--json"}));  // the program path does not count
    EXPECT_FALSE(cli::json_flag({"tovak", "--json=true"}));
    EXPECT_FALSE(cli::json_flag({"tovak", "clipboard", "set", "--", "-j"}));  // the text, not the switch
    tovak::Json j = cli::reexec_failure_json("Failed to locate current tovak executable", {"work", true});
    EXPECT_EQ(j, (tovak::Json{{"ok", false},
                              {"error", "Desktop re-exec failed: Failed to locate current tovak executable"},
                              {"desktop_name", "work"},
                              {"desktop_isolated", true}}));
}
