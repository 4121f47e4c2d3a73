#include "repl_console.h"

#include <gtest/gtest.h>

namespace tovak::test {

ReplConsole::ReplConsole(PtyProcess& term, std::chrono::milliseconds first_prompt) : term_(term) {
    at_ = term_.wait_for(kPrompt, 0, first_prompt);
}

void ReplConsole::enter(const std::string& keys, const std::string& ran) {
    if (!ready()) return;
    term_.type(keys + "\r");
    at_ = term_.wait_for("subcommand '" + ran + "'", at_);
    if (!ready()) {
        ADD_FAILURE() << "expected '" << ran << "' to run:\n" << term_.output();
        return;
    }
    at_ = term_.wait_for(kPrompt, at_);
    if (!ready()) ADD_FAILURE() << term_.output();
}

void ReplConsole::enter_nothing(const std::string& keys) {
    if (!ready()) return;
    term_.type(keys + "\r");
    at_ = term_.wait_for(kPrompt, at_);
    if (!ready()) ADD_FAILURE() << term_.output();
}

void ReplConsole::end() {
    term_.type("\x04");
    EXPECT_NE(term_.wait_for("Goodbye.", ready() ? at_ : 0), std::string::npos) << term_.output();
    EXPECT_EQ(term_.wait(), 0);
}

}  // namespace tovak::test
