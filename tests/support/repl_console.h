#pragma once
// tovak's REPL driven at a terminal. Each typed word runs as a command the
// parser refuses, so the error names exactly which line ran.
#include <chrono>
#include <string>

#include "pty.h"

namespace tovak::test {

class ReplConsole {
public:
    static constexpr const char* kUp = "\x1b[A";
    static constexpr const char* kLeft = "\x1b[D";

    // Waits for the first prompt.
    explicit ReplConsole(PtyProcess& term, std::chrono::milliseconds first_prompt = 20s);
    // Whether the first prompt came.
    bool ready() const { return at_ != std::string::npos; }
    // Types `keys` and Enter; the line `ran` must run and a new prompt follow.
    void enter(const std::string& keys, const std::string& ran);
    // Types `keys` and Enter; only a new prompt follows (nothing runs).
    void enter_nothing(const std::string& keys);
    // Ctrl+D on an empty line: the REPL says goodbye and exits with 0.
    void end();

private:
    // A fresh prompt follows a line end; redraws of the line begin with a bare "\r".
    static constexpr const char* kPrompt = "\ntovak> ";
    PtyProcess& term_;
    size_t at_ = 0;
};

}  // namespace tovak::test
