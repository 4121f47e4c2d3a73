#include <gtest/gtest.h>

#include "backend/process.h"

using namespace tovak::win32;

TEST(RunProcess, SecondsText) {
    EXPECT_EQ(seconds_text(60), "60");
    EXPECT_EQ(seconds_text(1.5), "1.5");
    EXPECT_EQ(seconds_text(0.1), "0.1");
    EXPECT_EQ(seconds_text(120), "120");
    EXPECT_EQ(seconds_text(2.25), "2.25");
}

TEST(RunProcess, ShowWords) {
    EXPECT_EQ(show_command("MIN"), 2);
    EXPECT_EQ(show_command("minimized"), 2);
    EXPECT_EQ(show_command("max"), 3);
    EXPECT_EQ(show_command("Maximized"), 3);
    EXPECT_EQ(show_command("hide"), 0);
    EXPECT_EQ(show_command("hidden"), 0);
    EXPECT_EQ(show_command("normal"), 5);
    EXPECT_EQ(show_command("bogus"), 5);
}

TEST(RunProcess, ElevatedParameters) {
    EXPECT_EQ(elevated_parameters({}, std::nullopt), "");
    EXPECT_EQ(elevated_parameters({"a", "b c", "say \"hi\" now"}, std::nullopt), "a \"b c\" \"say \"hi\" now\"");
    EXPECT_EQ(elevated_parameters({"ignored"}, std::string("/S /D=x")), "/S /D=x");
}

TEST(RunProcess, TimeoutLimits) {
    EXPECT_EQ(timeout_ms(1.5), 1500u);
    EXPECT_EQ(timeout_ms(0.0001), 1u);  // a fraction still counts
    EXPECT_FALSE(timeout_ms(0));
    EXPECT_FALSE(timeout_ms(-3));
    EXPECT_FALSE(timeout_ms(std::nan("")));
    EXPECT_FALSE(timeout_ms(1e300));  // too large to count: no limit
}

TEST(RunProcess, DecodedOutputIsTrimmed) {
    EXPECT_EQ(decode_output("  hello\r\n\n"), "hello");
    EXPECT_EQ(decode_output(""), "");
}
