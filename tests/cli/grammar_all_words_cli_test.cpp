// Every command word of the built program answers `--help`, and a group word
// given alone answers with its help as an argument error.
#include <gtest/gtest.h>

#include <string>

#include "isolated_env.h"

using namespace tovak::test;

namespace {

const char* const kWords[] = {"sys",     "window", "screen", "ocr",   "ui",        "mouse",   "keyboard", "clipboard",
                              "process", "app",    "wait",   "batch", "preview",   "session", "log",      "resume",
                              "web",     "mobile", "view",   "route", "knowledge", "watch",   "skill",    "repl"};

class CliAllWords : public IsolatedEnv, public ::testing::WithParamInterface<const char*> {};

TEST_P(CliAllWords, HelpExitsZeroOnStandardOutput) {
    const std::string word = GetParam();
    auto r = run_tovak({word, "--help"});
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_NE(r.out.find("Usage: tovak " + word), std::string::npos) << describe(r);
    EXPECT_EQ(r.err, "");
}

TEST_P(CliAllWords, WordAloneIsAnArgumentErrorShowingItsHelp) {
    const std::string word = GetParam();
    if (word == "repl") GTEST_SKIP() << "repl alone starts the REPL";
    auto r = run_tovak({word});
    EXPECT_EQ(r.exit_code, 2) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Usage: tovak " + word), std::string::npos) << describe(r);
}

INSTANTIATE_TEST_SUITE_P(Words, CliAllWords, ::testing::ValuesIn(kWords),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
