// Running a command on another desktop: tovak.exe starts a copy of itself there
// and relays the copy's output, input and exit code.
#include <gtest/gtest.h>

#include "text.h"
#include "wine.h"

using namespace tovak::test;

class WineReexec : public WineTest {
protected:
    ProcessResult on_work(const std::vector<std::string>& args, const std::string& stdin_text = {}) {
        return run_tovak(args, stdin_text, 60s, {{"TOVAK_DESKTOP", "work"}});
    }
};

TEST_F(WineReexec, RelaysOutputAndExitCodes) {
    auto ok = on_work({"--version"});
    EXPECT_EQ(ok.exit_code, 0) << describe(ok);
    EXPECT_EQ(ok.out, "tovak 2.2.9\n");

    // An argument error in the copy comes back as exit code 2 with its usage text.
    auto bad = on_work({"session", "no-such-subcommand"});
    EXPECT_EQ(bad.exit_code, 2) << describe(bad);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("Usage:"), std::string::npos) << bad.err;
}

TEST_F(WineReexec, TheCopyReadsOurStandardInput) {
    auto r = on_work({}, "\"unbalanced\nquit\n");
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.out.substr(r.out.size() - 9), "Goodbye.\n") << r.out;
    EXPECT_NE(r.err.find("Error: unmatched quotes in command"), std::string::npos) << r.err;
}

TEST_F(WineReexec, DesktopOptionAndBareShowTargetTheirDesktops) {
    auto desk = run_tovak({"--desktop", "work", "--version"});
    EXPECT_EQ(desk.exit_code, 0) << describe(desk);
    EXPECT_EQ(desk.out, "tovak 2.2.9\n");
    // Wine's interactive desktop is the default one: a bare --show runs here and is removed.
    auto show = run_tovak({"--show", "--version"});
    EXPECT_EQ(show.exit_code, 0) << describe(show);
    EXPECT_EQ(show.out, "tovak 2.2.9\n");
}
