#include "cli/repl.h"

#include <gtest/gtest.h>

using namespace tovak::cli;
using Args = std::vector<std::string>;

TEST(Repl, Prompt) {
    EXPECT_EQ(repl_prompt("", std::nullopt), "tovak> ");
    EXPECT_EQ(repl_prompt("", 263284), "tovak[0x40474]> ");
    EXPECT_EQ(repl_prompt("Notepad", 263284), "tovak[Notepad]> ");
    EXPECT_EQ(repl_prompt("123456789012345678901234567890", std::nullopt), "tovak[123456789012345678901234]> ");
    // Characters, not bytes: 30 two-byte letters keep 24 whole letters.
    std::string wide;
    for (int i = 0; i < 30; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(repl_prompt(wide, std::nullopt), "tovak[" + wide.substr(0, 48) + "]> ");
}

TEST(Repl, Arguments) {
    EXPECT_EQ(repl_arguments(false, std::nullopt, {"window", "list"}), (Args{"tovak", "window", "list"}));
    EXPECT_EQ(repl_arguments(true, std::string("x.json"), {"window", "list"}),
              (Args{"tovak", "--json", "--session", "x.json", "window", "list"}));
    EXPECT_EQ(repl_arguments(true, std::nullopt, {"window", "list", "-j"}), (Args{"tovak", "window", "list", "-j"}));
    EXPECT_EQ(repl_arguments(true, std::string("--json"), {}), (Args{"tovak", "--session", "--json"}));
}
