// The ui commands of the linux build: input the handlers refuse is reported
// first, everything else answers that it needs Windows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "isolated_env.h"
#include "json_output.h"

using namespace tovak::test;

class CliUi : public IsolatedEnv {};

TEST_F(CliUi, Errors) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"ui", "inspect", "10", "20"}, "UI Automation requires Windows"},
        {{"ui", "tree"}, "Window management requires Windows"},
        {{"ui", "find", "--name", "OK"}, "Window management requires Windows"},
        {{"ui", "click", "OK"}, "Window management requires Windows"},
        {{"ui", "type", "hello"}, "Window management requires Windows"},
        {{"ui", "select", "--item", "x"}, "Window management requires Windows"},
        {{"ui", "toggle", "--state", " ON "}, "Window management requires Windows"},
        // words of closed sets are checked before anything else
        {{"ui", "toggle", "--state", "maybe"}, "state must be 'on', 'off', or 'toggle'"},
        {{"ui", "scroll", "sideways"}, "direction must be up, down, left, or right"},
        // refs are looked up in the session before the window
        {{"ui", "click", "e4"},
         "Reference 'e4' not found in current session. Run `ui tree` (@eN), `ocr read` (@tN), or `web tree` (@wN) "
         "first."},
        {{"ui", "type", "E4", "text"},
         "Reference 'E4' not found in current session. Run `ui tree` (@eN), `ocr read` (@tN), or `web tree` (@wN) "
         "first."},
    };
    for (const Case& c : cases) {
        auto r = run_tovak(c.args);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: " + c.error + "\n") << describe(r);
    }

    auto r = run_tovak({"ui", "inspect", "--json", "--", "-5", "7"});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    auto doc = parse_output(r);
    EXPECT_EQ(doc["ok"], false);
    EXPECT_EQ(doc["error"], "UI Automation requires Windows");
}
