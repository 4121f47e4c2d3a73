// The linux build as a user runs it.
#include <gtest/gtest.h>

#include "isolated_env.h"

using namespace tovak::test;

class CliVersion : public IsolatedEnv {};

TEST_F(CliVersion, PrintsNameAndVersion) {
    auto r = run_tovak({"--version"});
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.out, "tovak 2.2.9\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(CliVersion, UnknownOptionIsAnArgumentError) {
    auto r = run_tovak({"--no-such-option-anywhere"});
    EXPECT_EQ(r.exit_code, 2) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
}
