#include "support/shell_words.h"

#include <gtest/gtest.h>

#include "support/error.h"

using tovak::split_shell_words;
using Words = std::vector<std::string>;

TEST(ShellWords, Splitting) {
    struct Case {
        std::string line;
        Words words;
    };
    const Case cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"window list", {"window", "list"}},
        {"  a \t b\nc  ", {"a", "b", "c"}},
        {"key type 'hello world'", {"key", "type", "hello world"}},
        {"a 'it''s'", {"a", "its"}},
        {"'a\\b'", {"a\\b"}},                           // single quotes: literal
        {"\"a b\"", {"a b"}},
        {"\"q\\\"q\"", {"q\"q"}},                       // \" inside double quotes
        {"\"\\$ \\` \\\\\"", {"$ ` \\"}},
        {"\"\\n\"", {"\\n"}},                           // other backslashes stay inside double quotes
        {"a\\ b", {"a b"}},                             // outside quotes: next character literal
        {"\\'x", {"'x"}},
        {"''", {""}},                                   // an empty quoted word is a word
        {"a \"\" b", {"a", "", "b"}},
        {"x\"y z\"w", {"xy zw"}},                       // quotes join with the word around them
        {"window list # all windows", {"window", "list"}},
        {"# only a comment", {}},
        {"a#b", {"a#b"}},                               // # inside a word is not a comment
        {"a '#b'", {"a", "#b"}},
        {"a \\#b", {"a", "#b"}},
        {"a\\\nb", {"ab"}},                             // backslash-newline is dropped
        {"\"a\\\nb\"", {"ab"}},
        {"$HOME ~ *", {"$HOME", "~", "*"}},             // no expansion
    };
    for (const auto& c : cases) EXPECT_EQ(split_shell_words(c.line), c.words) << c.line;
}

TEST(ShellWords, UnmatchedQuotes) {
    for (const char* line : {"\"bad", "'bad", "a \"b", "trailing\\", "\"ends\\", "ok 'x\" y"}) {
        try {
            split_shell_words(line);
            ADD_FAILURE() << "accepted: " << line;
        } catch (const tovak::Error& e) {
            EXPECT_EQ(e.full_message(), "unmatched quotes in command") << line;
        }
    }
}

TEST(ShellWords, QuotingGivesBackOneWord) {
    EXPECT_EQ(tovak::quote_shell_word("com.android.settings"), "com.android.settings");
    EXPECT_EQ(tovak::quote_shell_word("a,b=c:d/e+f_g-h"), "a,b=c:d/e+f_g-h");
    EXPECT_EQ(tovak::quote_shell_word(""), "''");
    EXPECT_EQ(tovak::quote_shell_word("it's"), "'it'\\''s'");
    for (const std::string text : {"a; touch pwned", "$(reboot)", "`id`", "'", "\\\"", "*", "~", "#x", "a\nb", "\t",
                                   "\xED\x95\x9C {a,b}"})
        EXPECT_EQ(split_shell_words(tovak::quote_shell_word(text)), Words{text}) << text;
}
