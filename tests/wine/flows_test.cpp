// Automation flows of tovak.exe under Wine: a batch that drives fixture_app,
// a wait for a window that appears, a preview bundle of the desktop, and the
// ui and ocr steps and waits against Wine's missing engines.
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
namespace fs = std::filesystem;

namespace {

// Desktop*: runs alone on the display (focus, mouse and keyboard are shared).
class DesktopFlows : public WineTest {
protected:
    // fixture_app at (100, 100): its client area starts at (104, 123) on the
    // screen; the edit box is at (10, 10) size 200 x 24, the button at (220, 10).
    static constexpr int kClientX = 104;
    static constexpr int kClientY = 123;

    void start_app(const std::string& title) {
        log_ = FixtureLog(dir() / "app.log");
        app_ = start_wine(fixture_exe("fixture_app.exe"),
                          {"--title", title, "--log", to_wine_path(log_.path()), "--x", "100", "--y", "100"});
        title_ = title;
        ASSERT_TRUE(log_.wait_for("ready", 30s)) << "no ready line; log:\n" << log_.text();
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

TEST_F(DesktopFlows, BatchFocusesTypesAndClicks) {
    start_app("Tovak Batch " + std::to_string(::getpid()));
    const json steps = json::array({
        {{"op", "window.focus"}, {"title", title_}},
        {{"op", "mouse.click"}, {"x", kClientX + 110}, {"y", kClientY + 22}},
        {{"op", "sleep"}, {"ms", 150}},
        {{"op", "key.type"}, {"text", "batch typed ✓"}},
        {{"op", "mouse.click"}, {"target", std::to_string(kClientX + 260) + "," + std::to_string(kClientY + 22)}},
        {{"op", "wait.window"}, {"title", title_}, {"timeout_ms", 2000}},
        {{"op", "wait.process"}, {"target", "fixture_app"}, {"timeout_ms", 2000}},
    });
    write_file(dir() / "steps.json", steps.dump());
    json r = command_result(run_tovak({"batch", "run", to_wine_path(dir() / "steps.json")}));
    ASSERT_EQ(r["completed"], true) << r.dump(2);
    EXPECT_EQ(r["steps_executed"], 7);
    EXPECT_EQ(r["results"][0]["result"]["title"], title_);
    EXPECT_EQ(r["results"][3]["result"]["typed_chars"], 13);
    EXPECT_EQ(r["results"][5]["result"]["window"]["title"], title_);
    EXPECT_EQ(r["results"][6]["result"]["processes"][0]["name"], "fixture_app.exe");

    EXPECT_TRUE(log_.wait_for("text:batch typed ✓")) << log_.text();
    EXPECT_TRUE(log_.wait_for("click")) << log_.text();

    // the focused window became the session's active window
    const json session = json::parse(read_file(session_file()));
    EXPECT_EQ(session["active_window_title"], title_);
    EXPECT_EQ(session["active_hwnd"], log_.hwnd());
}

TEST_F(DesktopFlows, WaitWindowSeesAWindowAppearAndGo) {
    const std::string title = "Tovak Late " + std::to_string(::getpid());
    auto waiter = start_wine(tovak_windows_exe(), {"wait", "window", "--title", title, "--timeout-ms", "60000"});
    std::this_thread::sleep_for(500ms);
    start_app(title);
    ProcessResult waited = waiter->wait(60s);
    ASSERT_EQ(waited.exit_code, 0) << describe(waited);
    json r = parse_output(ProcessResult{0, 0, false, normalize_crlf(waited.out), ""});
    EXPECT_EQ(r["matched"], true);
    EXPECT_EQ(r["window"]["title"], title);
    EXPECT_EQ(r["window"]["hwnd"], log_.hwnd());
    EXPECT_GT(r["waited_ms"].get<double>(), 0.0);

    // gone: ends once the window is closed
    auto gone = start_wine(tovak_windows_exe(),
                           {"wait", "window", "--title", title, "--gone", "--timeout-ms", "60000"});
    std::this_thread::sleep_for(500ms);
    run_wine(fixture_exe("fixture_console.exe"), {"--close-window", title});
    app_->wait(30s);
    app_.reset();
    waited = gone->wait(60s);
    ASSERT_EQ(waited.exit_code, 0) << describe(waited);
    r = parse_output(ProcessResult{0, 0, false, normalize_crlf(waited.out), ""});
    EXPECT_EQ(r["gone"], true);

    // nothing by that title any more: a zero time-out fails after one look
    ProcessResult missed = run_tovak({"-j", "wait", "window", "--title", title, "--timeout-ms", "0"});
    EXPECT_EQ(missed.exit_code, 1) << describe(missed);
    EXPECT_EQ(parse_output(missed)["error"],
              "Timed out after 0ms waiting for window (title=Some(\"" + title + "\"), process=None, gone=false)");
}

TEST_F(DesktopFlows, PreviewCaptureOfTheDesktop) {
    start_app("Tovak Preview " + std::to_string(::getpid()));
    const fs::path root = dir() / "previews";
    json r = command_result(run_tovak({"preview", "capture", "-o", to_wine_path(root)}));
    const std::string id = r["bundle_id"];
    const fs::path bundle = root / id;
    ASSERT_TRUE(fs::exists(bundle / "annotated.png")) << r.dump(2);
    EXPECT_EQ(r["_bundle_dir"], to_wine_path(bundle));
    EXPECT_GE(r["window_count"].get<int>(), 1);

    const json state = json::parse(read_file(bundle / "state.json"));
    EXPECT_EQ(state["recipe"], "desktop-state");
    bool listed = false;
    for (const json& w : state["windows"]) listed = listed || w["title"] == title_;
    EXPECT_TRUE(listed) << state["windows"].dump(2);
    EXPECT_EQ(state["active_ui"], nullptr);  // no accessibility tree under Wine
    const std::string summary = read_file(bundle / "SUMMARY.md");
    EXPECT_NE(summary.find("(1280x1024)"), std::string::npos) << summary;  // the whole Xvfb screen
    const json manifest = json::parse(read_file(bundle / "manifest.json"));
    EXPECT_EQ(manifest["artifacts"][0]["bytes"], fs::file_size(bundle / "annotated.png"));

    // latest names it; a window capture against it differs and is scaled first
    json latest = command_result(run_tovak({"preview", "latest", "-o", to_wine_path(root)}));
    EXPECT_EQ(latest["bundle_id"], id);
    json window = command_result(run_tovak({"preview", "capture", "--title", title_, "-o", to_wine_path(root)}));
    EXPECT_NE(window["bundle_id"], id);
    json diff = command_result(run_tovak({"preview", "diff", to_wine_path(bundle),
                                          window["_bundle_dir"].get<std::string>(), "-o", to_wine_path(root)}));
    EXPECT_GT(diff["mean_pixel_delta_ratio"].get<double>(), 0.0);
    EXPECT_TRUE(fs::exists(root / diff["bundle_id"].get<std::string>() / "diff.png"));
}

// Wine registers neither CUIAutomation nor the Windows OCR classes: each ui
// and ocr step and wait reaches its engine and fails at once with its error.
TEST_F(DesktopFlows, TierStepsAndWaitsReachTheMissingEngines) {
    start_app("Tovak Tiers " + std::to_string(::getpid()));
    const std::regex no_automation("Failed to instantiate CUIAutomation: .*0x80040154\\)?");
    // The first Windows Runtime class the recognizer activates is missing.
    const std::regex no_ocr(
        "(DataWriter::new failed|SoftwareBitmap::CreateCopyFromBuffer failed|No WinRT OCR recognizer languages "
        "available): .*0x8[0-9A-F]{7}\\)?");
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
        EXPECT_TRUE(std::regex_match(error, i < 8 ? no_automation : no_ocr)) << r["results"][i].dump();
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
        EXPECT_TRUE(std::regex_match(error, args[1] == "ui" ? no_automation : no_ocr)) << describe(w);
    }
}

}  // namespace
