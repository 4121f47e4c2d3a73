// The accessibility and OCR steps, waits and preview of tovak.exe under Wine,
// which registers neither CUIAutomation nor the Windows OCR classes: each
// reaches its engine and fails at once with the engine's own error.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "fixture_log.h"
#include "json_output.h"
#include "text.h"
#include "wine.h"

using namespace tovak::test;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

const std::regex kNoAutomation("Failed to instantiate CUIAutomation: .*0x80040154\\)?");
// The first Windows Runtime class the recognizer activates is missing.
const std::regex kNoOcr(
    "(DataWriter::new failed|SoftwareBitmap::CreateCopyFromBuffer failed|No WinRT OCR recognizer languages "
    "available): .*0x8[0-9A-F]{7}\\)?");

// Desktop*: shows a window, and the OCR steps capture the screen.
class DesktopTiers : public WineTest {
protected:
    void SetUp() override {
        WineTest::SetUp();
        title_ = "Tovak Tiers " + std::to_string(::getpid());
        log_ = FixtureLog(dir() / "app.log");
        app_ = start_wine(fixture_exe("fixture_app.exe"), {"--title", title_, "--log", to_wine_path(log_.path())});
        ASSERT_TRUE(log_.wait_for("ready", 30s)) << log_.text();
    }
    void TearDown() override {
        if (app_) {
            run_wine(fixture_exe("fixture_console.exe"), {"--close-window", title_});
            app_->wait(30s);
        }
        WineTest::TearDown();
    }

    std::string title_;
    FixtureLog log_{""};
    std::unique_ptr<Subprocess> app_;
};

TEST_F(DesktopTiers, StepsAndWaitsReachTheMissingEngines) {
    const json steps = json::array({
        {{"op", "ui.tree"}, {"title", title_}},
        {{"op", "ui.find"}, {"title", title_}, {"name", "OK"}},
        {{"op", "ui.click"}, {"title", title_}, {"name", "OK"}},
        {{"op", "ui.set_value"}, {"title", title_}, {"name", "Edit"}, {"value", "x"}},
        {{"op", "ui.toggle"}, {"title", title_}, {"name", "Check"}},
        {{"op", "ui.select"}, {"title", title_}, {"name", "List"}},
        {{"op", "ui.scroll"}, {"title", title_}, {"name", "List"}},  // without a name it scrolls the window
        {{"op", "wait.ui"}, {"title", title_}, {"name", "OK"}, {"gone", true}},
        {{"op", "ocr.read"}, {"title", title_}},
        {{"op", "ocr.find"}, {"title", title_}, {"query", "OK"}},
        {{"op", "wait.ocr"}, {"title", title_}, {"query", "OK"}},
    });
    write_file(dir() / "steps.json", steps.dump());
    // What validates, runs: no step is refused for lack of a handler.
    EXPECT_EQ(command_result(run_tovak({"batch", "validate", "steps.json"}))["step_count"], 11);
    const json r = command_result(run_tovak({"batch", "run", "--continue-on-error", "steps.json"}));
    ASSERT_EQ(r["steps_executed"], 11) << r.dump(2);
    for (int i = 0; i < 11; ++i) {
        const std::string error = r["results"][i].value("error", "");
        EXPECT_TRUE(std::regex_match(error, i < 8 ? kNoAutomation : kNoOcr)) << r["results"][i].dump();
    }

    // The same through the commands, in both modes: never a time-out, never "gone".
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"wait", "ui", "--title", title_, "--name", "OK"},
          {"wait", "ui", "--title", title_, "--name", "OK", "--gone"},
          {"wait", "ocr", "OK", "--title", title_},
          {"wait", "ocr", "OK", "--title", title_, "--gone"}}) {
        std::vector<std::string> all{"-j"};
        all.insert(all.end(), args.begin(), args.end());
        const ProcessResult w = run_tovak(all);
        EXPECT_EQ(w.exit_code, 1) << describe(w);
        const std::string error = parse_output(w).value("error", "");
        EXPECT_TRUE(std::regex_match(error, args[1] == "ui" ? kNoAutomation : kNoOcr)) << describe(w);
    }
}

}  // namespace
