// Window, mouse and keyboard commands of the linux build: bad input is reported
// before anything is sent, and the rest answers that it needs Windows.
#include <gtest/gtest.h>

#include "isolated_env.h"

using namespace tovak::test;

class CliDesktopInput : public IsolatedEnv {};

TEST_F(CliDesktopInput, Errors) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"window", "list"}, "Window management requires Windows"},
        {{"window", "focus", "Notepad"}, "Window management requires Windows"},
        {{"mouse", "pos"}, "Mouse and keyboard input requires Windows"},
        {{"mouse", "move", "1", "2"}, "Mouse and keyboard input requires Windows"},
        {{"keyboard", "press", "ctrl+a"}, "Mouse and keyboard input requires Windows"},
        // names are checked before any input
        {{"keyboard", "press", "ctrl+shift+bogus"}, "Unknown key name 'bogus'"},
        {{"keyboard", "down", "f13"}, "Unknown key name 'f13'"},
        {{"mouse", "click", "1", "2", "--button", "Side"}, "Unknown mouse button: side"},
        {{"mouse", "drag", "1", "2", "3", "4", "--button", "x"}, "Unknown mouse button: x"},
        // a pause that would hold a button or the keyboard for ever is refused
        {{"mouse", "drag", "1", "2", "3", "4", "--duration-ms", "18446744073709551615"},
         "Duration of 18446744073709551615 ms is too long (at most 60000 ms)"},
        {{"mouse", "move", "1", "2", "--duration-ms", "60001"}, "Duration of 60001 ms is too long (at most 60000 ms)"},
        {{"keyboard", "type", "abc", "--delay-ms", "3600000"}, "Delay of 3600000 ms is too long (at most 60000 ms)"},
        {{"keyboard", "press", "a", "b", "--interval-ms", "99999999"},
         "Interval of 99999999 ms is too long (at most 60000 ms)"},
        // click targets are resolved through the session first
        {{"mouse", "click", "12"}, "Expected Y coordinate alongside X='12', or use '@eN' / 'x,y'"},
        {{"mouse", "double-click", "@e4"},
         "Reference '@e4' not found in current session. Run `ui tree` (@eN), `ocr read` (@tN), or `web tree` (@wN) first."},
    };
    for (const Case& c : cases) {
        auto r = run_tovak(c.args);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: " + c.error + "\n") << describe(r);
    }
}
