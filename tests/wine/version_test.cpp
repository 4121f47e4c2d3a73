// tovak.exe from the windows build, under Wine.
#include <gtest/gtest.h>

#include "wine.h"

using namespace tovak::test;

class WineVersion : public WineTest {};

TEST_F(WineVersion, PrintsNameAndVersion) {
    auto r = run_tovak({"--version"});
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.out, "tovak 2.2.9\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(WineVersion, WritesNoCarriageReturns) {
    // The raw bytes, before the harness normalises them: stdout is binary, LF only.
    auto raw = run_program({"wine", tovak_windows_exe().string(), "--version"},
                           merge_env(wine_environment(), wine_env()));
    EXPECT_EQ(raw.exit_code, 0) << describe(raw);
    EXPECT_EQ(raw.out, "tovak 2.2.9\n");
}

TEST_F(WineVersion, UnknownOptionIsAnArgumentError) {
    auto r = run_tovak({"--no-such-option-anywhere"});
    EXPECT_EQ(r.exit_code, 2) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
}
