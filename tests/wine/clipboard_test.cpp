// The clipboard commands of tovak.exe under Wine while another program holds the
// clipboard open (backend_probe.exe clipboard-hold).
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "wine.h"

using namespace tovak::test;
using nlohmann::json;

// Desktop*: the clipboard is shared by the whole display.
class DesktopClipboard : public WineTest {};

TEST_F(DesktopClipboard, HeldByAnotherProgramFailsAtOnce) {
    const auto release = dir() / "release";
    auto holder = start_wine(fixture_exe("backend_probe.exe"), {"clipboard-hold", to_wine_path(release)});
    for (int i = 0; i < 600 && holder->out_so_far().find("held") == std::string::npos && holder->running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(holder->out_so_far().find("held"), std::string::npos) << holder->out_so_far() << holder->err_so_far();

    // get and set report the bare text; clear adds the system's reason.
    struct Case {
        std::vector<std::string> args;
        bool with_cause;
    } cases[] = {
        {{"--json", "clipboard", "get"}, false},
        {{"--json", "clipboard", "set", "x"}, false},
        {{"--json", "clipboard", "clear"}, true},
    };
    for (const auto& c : cases) {
        auto started = std::chrono::steady_clock::now();
        auto r = run_tovak(c.args);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));  // no waiting for it
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        json j = json::parse(r.out, nullptr, false);
        std::string error = j.is_object() ? j.value("error", "") : r.out;
        if (c.with_cause) {
            EXPECT_EQ(error.rfind("OpenClipboard failed: ", 0), 0u) << c.args[2] << ": " << r.out;
            EXPECT_GT(error.size(), std::string("OpenClipboard failed: ").size()) << r.out;
        } else {
            EXPECT_EQ(error, "OpenClipboard failed") << c.args[2] << ": " << r.out;
        }
    }

    std::ofstream(release).put('\n');
    auto held = holder->wait(std::chrono::seconds(30));
    EXPECT_EQ(held.exit_code, 0) << describe(held);
    EXPECT_NE(held.out.find("\"released\":true"), std::string::npos) << describe(held);
    // (Whether the text survived is not checked: Wine's X11 clipboard bridge may drop
    // it when a window's owner closes the clipboard, whatever this program did.)
}
