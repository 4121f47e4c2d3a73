// The ui commands of tovak.exe under Wine, which registers no CUIAutomation:
// they fail cleanly with the platform's error.
#include <gtest/gtest.h>

#include <regex>

#include "json_output.h"
#include "wine.h"

using namespace tovak::test;

class WineUi : public WineTest {};

TEST_F(WineUi, MissingAutomationClassIsAReportedError) {
    auto r = run_tovak({"ui", "inspect", "10", "10"});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(r.out, "");
    // The platform's text for the code and the code, or the code alone when the
    // system has no text for it (Wine: "... CUIAutomation: 0x80040154").
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("Error: Failed to instantiate CUIAutomation: (.+ \\(0x[0-9A-F]{8}\\)|0x[0-9A-F]{8})\n")))
        << describe(r);

    auto j = run_tovak({"ui", "inspect", "10", "10", "--json"});
    EXPECT_EQ(j.exit_code, 1) << describe(j);
    auto doc = parse_output(j);
    EXPECT_EQ(doc["ok"], false);
    EXPECT_EQ(doc["error"].get<std::string>().rfind("Failed to instantiate CUIAutomation: ", 0), 0u) << describe(j);
}
