// Automation flows of tovak.exe under Wine: a batch that drives fixture_app,
// a wait for a window that appears, a preview bundle of the desktop, and the
// ui and ocr steps and waits against the engine stand-ins (and without them).
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "engines_support.h"
#include "fixture_log.h"
#include "json_output.h"
#include "text.h"
#include "wine.h"

using namespace tovak::test;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class WineFlows : public WineTest {};

// A device is no steps file: it fails at once, named, instead of being read.
// (Without a console, CON does not even open.)
TEST_F(WineFlows, StepsFromADeviceFailAtOnce) {
    const ProcessResult nul = run_tovak({"batch", "validate", "NUL", "-j"}, {}, 60s);
    EXPECT_EQ(nul.exit_code, 1) << describe(nul);
    EXPECT_EQ(parse_output(nul).value("error", ""),
              "Failed to read batch steps file 'NUL': 'NUL' is not a regular file");
    const ProcessResult con = run_tovak({"batch", "validate", "CON", "-j"}, {}, 60s);
    EXPECT_EQ(con.exit_code, 1) << describe(con);
    EXPECT_EQ(parse_output(con).value("error", "").rfind("Failed to read batch steps file 'CON': ", 0), 0u);
}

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
        ASSERT_TRUE(log_.wait_for("ready", 60s)) << "no ready line; log:\n" << log_.text();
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
              "Timed out after 0ms waiting for window (title=\"" + title + "\", process=none, gone=false)");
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
    const std::string summary = read_file(bundle / "SUMMARY.md");
    EXPECT_NE(summary.find("(1280x1024)"), std::string::npos) << summary;  // the whole Xvfb screen
    const json manifest = json::parse(read_file(bundle / "manifest.json"));
    EXPECT_EQ(manifest["artifacts"][0]["bytes"], fs::file_size(bundle / "annotated.png"));

    // latest names it; a window capture against it differs and is scaled first
    json latest = command_result(run_tovak({"preview", "latest", "-o", to_wine_path(root)}));
    EXPECT_EQ(latest["bundle_id"], id);
    json window = command_result(run_tovak({"preview", "capture", "--title", title_, "-o", to_wine_path(root)}));
    EXPECT_NE(window["bundle_id"], id);
    // The captured window's accessibility tree: its interactive elements only.
    const json window_state =
        json::parse(read_file(root / window["bundle_id"].get<std::string>() / "state.json"));
    const json& active_ui = window_state["active_ui"];
    ASSERT_TRUE(active_ui.is_object()) << window_state.dump(2);
    EXPECT_EQ(active_ui["window"]["title"], title_);
    std::vector<std::string> names;
    for (const json& e : active_ui["elements"]) names.push_back(e.value("control_type", "") + " " + e.value("name", ""));
    EXPECT_EQ(names, (std::vector<std::string>{"Edit ", "Button Press"})) << active_ui.dump(2);
    json diff = command_result(run_tovak({"preview", "diff", to_wine_path(bundle),
                                          window["_bundle_dir"].get<std::string>(), "-o", to_wine_path(root)}));
    EXPECT_GT(diff["mean_pixel_delta_ratio"].get<double>(), 0.0);
    EXPECT_TRUE(fs::exists(root / diff["bundle_id"].get<std::string>() / "diff.png"));
}

// The ui and ocr steps, waits and previews through the engine stand-ins.
// Desktop*: clicks, types into and captures the fixture window.
class DesktopTiers : public EngineTest {};

TEST_F(DesktopTiers, BatchStepsDriveTheEngines) {
    FixtureWindow w = open_fixture("Tovak Tiers", 100, 100);
    ASSERT_FALSE(HasFailure());
    const std::string& t = w.title;
    const json steps = json::array({
        {{"op", "ui.tree"}, {"title", t}},
        {{"op", "ui.find"}, {"title", t}, {"name", "Press"}},
        {{"op", "ui.click"}, {"title", t}, {"name", "Press"}},
        {{"op", "ui.set_value"}, {"hwnd", w.hwnd}, {"auto_id", "101"}, {"value", "from batch"}},
        {{"op", "ui.toggle"}, {"title", t}, {"name", "Remember"}, {"state", "on"}},
        {{"op", "ui.select"}, {"title", t}, {"auto_id", "104"}, {"item", "cherry"}},
        {{"op", "ui.find"}, {"title", t}, {"type", "list"}},  // binds @e1 for the scroll
        {{"op", "ui.scroll"}, {"target", "@e1"}, {"direction", "down"}},
        {{"op", "ocr.read"}, {"title", t}},
        {{"op", "ocr.find"}, {"title", t}, {"query", "invoice"}},
        {{"op", "wait.ui"}, {"title", t}, {"name", "Remember"}, {"timeout_ms", 5000}},
        // the step waits for enabled elements only: the disabled button counts as gone
        {{"op", "wait.ui"}, {"title", t}, {"name", "Later"}, {"gone", true}, {"timeout_ms", 5000}},
        {{"op", "wait.ocr"}, {"title", t}, {"query", "Orange Text"}, {"timeout_ms", 5000}},
    });
    write_file(dir() / "steps.json", steps.dump());
    // What validates, runs.
    EXPECT_EQ(tovak_json({"batch", "validate", "steps.json"})["step_count"], steps.size());
    json r = tovak_json({"batch", "run", "steps.json"});
    ASSERT_EQ(r["completed"], true) << r.dump(2);
    json out = r["results"];  // a copy: a missing field reads as null
    auto result = [&](int i) -> json& { return out[i]["result"]; };

    EXPECT_TRUE(element_where(result(0)["elements"], "name", "Press").is_object()) << result(0).dump(2);
    EXPECT_EQ(result(1)["match_count"], 1) << result(1).dump(2);
    EXPECT_EQ(result(2)["method"], "Invoke") << result(2).dump(2);
    EXPECT_EQ(result(3)["method"], "ValuePattern") << result(3).dump(2);
    EXPECT_EQ(result(4)["state"], "on") << result(4).dump(2);
    EXPECT_EQ(result(5)["element"]["name"], "Cherry") << result(5).dump(2);
    EXPECT_EQ(result(7)["method"], "ScrollPattern") << result(7).dump(2);
    EXPECT_NE(result(8)["full_text"].get<std::string>().find("Invoice 42"), std::string::npos) << result(8).dump(2);
    EXPECT_EQ(result(9)["match_count"], 1) << result(9).dump(2);
    EXPECT_EQ(result(10)["element"]["name"], "Remember me") << result(10).dump(2);
    EXPECT_EQ(result(11)["gone"], true) << result(11).dump(2);
    EXPECT_EQ(result(12)["match"]["matched_text"], "Orange Text") << result(12).dump(2);
    for (const char* line : {"click", "text:from batch", "check 1", "select Cherry"})
        EXPECT_TRUE(w.log.wait_for(line)) << line << "\n" << w.log.text();
}

TEST_F(DesktopTiers, WaitsPollTheEnginesUntilTheirTargetShows) {
    // Started before its window exists: the search fails until the window shows.
    const std::string title = "Tovak Tier Wait " + std::to_string(::getpid());
    auto waiter = start_wine(tovak_windows_exe(),
                             {"wait", "ui", "--title", title, "--name", "Press", "--timeout-ms", "60000"}, engine_env());
    std::this_thread::sleep_for(500ms);
    FixtureWindow w = open_fixture("Tovak Tier Wait", 100, 100);
    ASSERT_FALSE(HasFailure());
    ProcessResult waited = waiter->wait(60s);
    ASSERT_EQ(waited.exit_code, 0) << describe(waited);
    json r = parse_output(ProcessResult{0, 0, false, normalize_crlf(waited.out), ""});
    EXPECT_EQ(r["matched"], true);
    EXPECT_EQ(r["element"]["control_type"], "Button") << r.dump(2);

    json read = tovak_json({"wait", "ocr", "invoice 42", "--hwnd", w.hwnd_arg(), "--click"});
    EXPECT_EQ(read["matched"], true) << read.dump(2);
    EXPECT_TRUE(read["clicked"].is_object()) << read.dump(2);

    // Text that never shows: a time-out, not an engine error.
    EXPECT_EQ(tovak_error({"wait", "ocr", "Absent words", "--hwnd", w.hwnd_arg(), "--timeout-ms", "0"}),
              "Timed out after 0ms waiting for OCR text 'Absent words' (gone=false)");
}

TEST_F(DesktopTiers, MissingEnginesEndStepsWaitsAndPreviews) {
    // The stand-ins' DLLs refused, as on a system without the engines: each ui
    // and ocr step and wait fails at once with its engine's error.
    FixtureWindow w = open_fixture("Tovak Tiers Missing", 100, 100);
    ASSERT_FALSE(HasFailure());
    const EnvOverrides none = {{"WINEDLLOVERRIDES", dll_overrides_plus("uia_standin=d;ocr_standin=d")}};
    const std::regex no_automation("Failed to instantiate CUIAutomation: .*0x[0-9A-F]{8}\\)?");
    const std::regex no_ocr("No WinRT OCR recognizer languages available: .*0x[0-9A-F]{8}\\)?");
    const std::string& t = w.title;
    const json steps = json::array({
        {{"op", "ui.find"}, {"title", t}, {"name", "Press"}},
        {{"op", "wait.ui"}, {"title", t}, {"name", "Press"}, {"gone", true}},
        {{"op", "ocr.read"}, {"title", t}},
        {{"op", "wait.ocr"}, {"title", t}, {"query", "Invoice"}},
    });
    write_file(dir() / "steps.json", steps.dump());
    const ProcessResult run = tovak({"batch", "run", "--continue-on-error", "steps.json"}, none);
    EXPECT_EQ(run.exit_code, 1) << describe(run);  // every step failed
    const json r = parse_output(run);
    ASSERT_EQ(r["steps_executed"], 4) << r.dump(2);
    for (int i = 0; i < 4; ++i)  // a step's entry keeps the outermost message only
        EXPECT_EQ(r["results"][i].value("error", ""),
                  i < 2 ? "Failed to instantiate CUIAutomation" : "No WinRT OCR recognizer languages available")
            << r["results"][i].dump();

    // The commands, in both modes: never a time-out, never "gone".
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"wait", "ui", "--title", t, "--name", "Press"},
          {"wait", "ui", "--title", t, "--name", "Press", "--gone"},
          {"wait", "ocr", "Invoice", "--title", t},
          {"wait", "ocr", "Invoice", "--title", t, "--gone"}}) {
        const std::string error = tovak_error(args, none);
        EXPECT_TRUE(std::regex_match(error, args[1] == "ui" ? no_automation : no_ocr)) << error;
    }

    // A preview still captures, without the tree.
    json bundle = tovak_json({"preview", "capture", "--title", t, "-o", "previews"}, none);
    const json state = json::parse(read_file(dir() / "previews" / bundle["bundle_id"].get<std::string>() / "state.json"));
    EXPECT_EQ(state["active_ui"], nullptr);
}

}  // namespace
