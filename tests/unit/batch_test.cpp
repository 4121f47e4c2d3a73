// Batch payload validation, the run loop, the field readers and the mapping of
// each step's fields onto its operation (over a scripted desktop).
#include <gtest/gtest.h>

#include "backend/interrupt.h"
#include "core/batch/batch.h"
#include "error_text.h"
#include "fake_desktop.h"
#include "scratch_dir.h"

using namespace tovak;
using namespace tovak::test;
using namespace std::chrono_literals;

namespace {

const char* kAllOps =
    "sleep, window.focus, window.state, window.move, window.close, ui.tree, ui.find, ui.click, ui.set_value, "
    "ui.toggle, ui.select, ui.scroll, screen.capture, ocr.read, ocr.find, mouse.move, mouse.click, mouse.drag, "
    "mouse.scroll, key.type, key.press, wait.window, wait.ui, wait.ocr, wait.process, sys.clipboard_set, sys.run, "
    "web.open, web.tree, web.click, web.type, web.select, web.wait, web.eval, web.show, web.hide, web.visible";

TEST(BatchValidate, PayloadAndStepErrors) {
    struct Case {
        const char* payload;
        std::string error;
    };
    const std::string payload_error = "Batch payload must be a non-empty JSON list of step objects";
    const Case cases[] = {
        {"[]", payload_error},
        {"{}", payload_error},
        {"\"x\"", payload_error},
        {"null", payload_error},
        {R"([{"op": "sleep"}, 5])", "Step #1 must be an object containing an 'op' field"},
        {R"([{"op": 3}])", "Step #0 must be an object containing an 'op' field"},
        {R"([{}])", "Step #0 must be an object containing an 'op' field"},
        {R"([{"op": "sleep"}, {"op": "Sleep"}])", std::string("Unsupported op 'Sleep' at step #1. Supported ops: ") + kAllOps},
        {R"([{"op": " nope "}])", std::string("Unsupported op 'nope' at step #0. Supported ops: ") + kAllOps},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of([&] { batch::validate_steps(Json::parse(c.payload)); }), c.error) << c.payload;

    const auto steps = batch::validate_steps(Json::parse(R"([{"op": "  sleep  "}, {"op": "web.visible", "x": 1}])"));
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[1]["x"], 1);
    EXPECT_EQ(batch::op_names().size(), 37u);
}

TEST(BatchFields, ReadersTakeOnlyTheirOwnJsonType) {
    const Json step = Json::parse(R"({"s": "t", "i": -5, "u": 7, "f": 100.0, "e": 1e3, "n": "100", "b": true,
        "big": 18446744073709551615, "arr": ["a", 1, "b", null]})");
    EXPECT_EQ(batch::field_str(step, "s"), "t");
    EXPECT_EQ(batch::field_str(step, "i"), std::nullopt);
    EXPECT_EQ(batch::field_i64(step, "i"), -5);
    EXPECT_EQ(batch::field_i64(step, "u"), 7);
    EXPECT_EQ(batch::field_i64(step, "f"), std::nullopt);
    EXPECT_EQ(batch::field_i64(step, "e"), std::nullopt);
    EXPECT_EQ(batch::field_i64(step, "n"), std::nullopt);
    EXPECT_EQ(batch::field_i64(step, "b"), std::nullopt);
    EXPECT_EQ(batch::field_i64(step, "big"), std::nullopt);
    EXPECT_EQ(batch::field_u64(step, "big"), UINT64_MAX);
    EXPECT_EQ(batch::field_u64(step, "i"), std::nullopt);
    EXPECT_EQ(batch::field_u64(step, "missing"), std::nullopt);
    EXPECT_EQ(batch::field_u64(Json::array({1}), "0"), std::nullopt);
    EXPECT_TRUE(batch::field_bool(step, "b", false));
    EXPECT_TRUE(batch::field_bool(step, "u", true));  // not a boolean: the default
    EXPECT_EQ(batch::string_items(step["arr"]), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(batch::value_text(Json(1234)), "1234");
    EXPECT_EQ(batch::value_text(Json(true)), "true");
    EXPECT_EQ(batch::value_text(Json("4312")), "4312");
    EXPECT_EQ(batch::or_text_field(std::nullopt, Json{{"text", "t"}}), "t");
    EXPECT_EQ(batch::or_text_field("v", Json{{"text", "t"}}), "v");
    EXPECT_EQ(batch::or_script_field(std::nullopt, Json{{"script", 5}}), std::nullopt);
    EXPECT_EQ(batch::field_timeout(Json{{"timeout", 100}}, 15000), 100u);
    EXPECT_EQ(batch::field_timeout(Json{{"timeout_ms", 50}, {"timeout", 100}}, 15000), 50u);
    // a wrongly typed timeout_ms hides timeout
    EXPECT_EQ(batch::field_timeout(Json{{"timeout_ms", "5000"}, {"timeout", 100}}, 15000), 15000u);
}

class BatchRun : public ::testing::Test {
protected:
    ScratchDir dir;
    session::LoadedSession session{session::new_session_data(), dir.file("s/session.json")};
    int saves_seen() const { return std::filesystem::exists(session.path) ? 1 : 0; }
};

// Fails every step whose op is "window.close" with an error that has a cause.
Json scripted(const Json& step, session::LoadedSession&) {
    if (step["op"] == "window.close")
        throw Error::wrap(Error("No such file or directory (os error 2)"), "Failed to close");
    return Json{{"did", step["op"]}};
}

TEST_F(BatchRun, StopsAtTheFirstFailure) {
    const Json payload = Json::parse(R"([{"op": " sleep "}, {"op": "window.close"}, {"op": "sleep"}])");
    session.data.updated_at = 0;
    Json report = batch::run_batch(payload, session, false, scripted);
    EXPECT_EQ(report["completed"], false);
    EXPECT_EQ(report["failed_step"], 1);
    EXPECT_EQ(report["steps_total"], 3);
    EXPECT_EQ(report["steps_executed"], 2);
    ASSERT_EQ(report["results"].size(), 2u);
    const Json& first = report["results"][0];
    EXPECT_EQ(first["op"], " sleep ");  // as written
    EXPECT_EQ(first["ok"], true);
    EXPECT_EQ(first["step"], 0);
    EXPECT_EQ(first["result"], (Json{{"did", " sleep "}}));
    EXPECT_TRUE(first["elapsed_ms"].is_number());
    const Json& failed = report["results"][1];
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["error"], "Failed to close");  // the outer message only
    EXPECT_FALSE(failed.contains("result"));
    EXPECT_TRUE(report["total_elapsed_ms"].is_number());
    EXPECT_GT(session.data.updated_at, 0);
    EXPECT_EQ(saves_seen(), 1);
}

TEST_F(BatchRun, ContinueOnErrorRunsEverything) {
    const Json payload = Json::parse(R"([{"op": "sleep"}, {"op": "window.close"}, {"op": "sleep"}])");
    Json report = batch::run_batch(payload, session, true, scripted);
    EXPECT_EQ(report["completed"], false);
    EXPECT_FALSE(report.contains("failed_step"));
    EXPECT_EQ(report["steps_executed"], 3);
    EXPECT_EQ(report["results"][2]["ok"], true);

    Json clean = batch::run_batch(Json::parse(R"([{"op": "sleep"}])"), session, false, scripted);
    EXPECT_EQ(clean["completed"], true);
    EXPECT_FALSE(clean.contains("failed_step"));
}

// A step that timed out keeps what its program wrote: the error's fields go
// into the step's entry beside its message, never over the entry's own keys.
TEST_F(BatchRun, AFailedStepKeepsTheOutputItsErrorCarries) {
    auto timed_out = [](const Json&, session::LoadedSession&) -> Json {
        Error e("Process 'build.cmd' timed out after 120s");
        e.with_field("stdout", "compiling 3 of 9").with_field("stderr", "").with_field("ok", "shadow");
        throw Error::wrap(e, "Step failed");
    };
    Json report = batch::run_batch(Json::parse(R"([{"op": "sys.run"}])"), session, false, timed_out);
    const Json& entry = report["results"][0];
    EXPECT_EQ(entry["ok"], false);
    EXPECT_EQ(entry["error"], "Step failed");
    EXPECT_EQ(entry["stdout"], "compiling 3 of 9");
    EXPECT_EQ(entry["stderr"], "");
}

// A stop request (Ctrl-C) ends the run at the step it cut, with or without
// --continue-on-error: that step fails as "Interrupted" whatever it made of the
// request, the steps that ran keep their entries, and a step that completed
// all the same stays a success.
TEST_F(BatchRun, AStopRequestEndsTheRunAtTheStepItCut) {
    enum class Then { throws_interrupted, throws_wrapped, completes };
    struct Case {
        const char* name;
        size_t request_in;  // the step during which the request comes
        Then then;
        bool continue_on_error;
        std::optional<size_t> failed_step;
        std::vector<Json> entries;  // {ok} or {ok, error} of each entry
    };
    const Json ok{{"ok", true}};
    const Json cut{{"ok", false}, {"error", "Interrupted"}};
    const Case cases[] = {
        {"a wait that throws", 1, Then::throws_interrupted, false, 1, {ok, cut}},
        {"a wait that throws, continue on error", 1, Then::throws_interrupted, true, 1, {ok, cut}},
        {"a program's failure in its context", 1, Then::throws_wrapped, true, 1, {ok, cut}},
        {"a step that completed all the same", 1, Then::completes, false, 2, {ok, ok, cut}},
        {"the last step completed all the same", 2, Then::completes, false, std::nullopt, {ok, ok, ok}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<size_t> ran;
        auto execute = [&](const Json& step, session::LoadedSession&) -> Json {
            const size_t i = step["i"].get<size_t>();
            ran.push_back(i);
            if (i != c.request_in) return Json{{"did", i}};
            win32::interrupt_detail::note_request(win32::InterruptKind::interrupt);
            if (c.then == Then::throws_interrupted) throw win32::Interrupted();
            if (c.then == Then::throws_wrapped)
                throw Error::wrap(Error("exited with code 130"), "Failed to launch 'x'");
            return Json{{"did", i}};
        };
        const Json payload =
            Json::parse(R"([{"op": "sleep", "i": 0}, {"op": "sys.run", "i": 1}, {"op": "key.type", "i": 2}])");
        session::LoadedSession fresh{session::new_session_data(),
                                     dir.file("cut" + std::to_string(&c - cases) + "/session.json")};
        const Json report = batch::run_batch(payload, fresh, c.continue_on_error, execute);
        win32::clear_interrupt();

        EXPECT_EQ(ran.size(), std::min<size_t>(c.request_in + 1, 3));  // nothing started after the cut
        ASSERT_EQ(report["results"].size(), c.entries.size()) << report.dump(1);
        for (size_t i = 0; i < c.entries.size(); ++i) {
            const Json& entry = report["results"][i];
            EXPECT_EQ(entry["step"], i);
            EXPECT_EQ(entry["op"], payload[i]["op"]);
            EXPECT_TRUE(entry["elapsed_ms"].is_number());
            for (const auto& [key, value] : c.entries[i].items()) EXPECT_EQ(entry[key], value) << entry.dump();
        }
        EXPECT_EQ(report["steps_total"], 3);
        // A step cut before it began is listed, but was not executed.
        const bool cut_before = c.failed_step && c.then == Then::completes;
        EXPECT_EQ(report["steps_executed"], c.entries.size() - (cut_before ? 1 : 0));
        if (c.failed_step) {
            EXPECT_EQ(report["failed_step"], *c.failed_step);
            EXPECT_EQ(report["completed"], false);
            EXPECT_EQ(report["ok"], false);
            EXPECT_EQ(report["error"], "Interrupted");
            // A step cut before it began took no time.
            if (c.then == Then::completes) {
                EXPECT_EQ(report["results"][*c.failed_step]["elapsed_ms"], 0.0);
            }
        } else {
            EXPECT_FALSE(report.contains("failed_step"));
            EXPECT_FALSE(report.contains("error"));
            EXPECT_EQ(report["completed"], true);
            EXPECT_EQ(report["ok"], true);
        }
        EXPECT_TRUE(std::filesystem::exists(fresh.path));  // what ran is saved
    }
}

TEST_F(BatchRun, InvalidPayloadRunsNothingAndSavesNothing) {
    int runs = 0;
    auto count = [&](const Json&, session::LoadedSession&) {
        ++runs;
        return Json();
    };
    EXPECT_EQ(error_of([&] { batch::run_batch(Json::parse(R"([{"op": "sleep"}, 5])"), session, false, count); }),
              "Step #1 must be an object containing an 'op' field");
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(saves_seen(), 0);
}

// --- step operations over the scripted desktop ---

class BatchSteps : public ::testing::Test {
protected:
    ScratchDir dir;
    session::LoadedSession session{session::new_session_data(), dir.file("session.json")};
    FakeDesktop desktop;

    Json run(const std::string& step) { return batch::execute_step(Json::parse(step), session, desktop); }
    std::string error(const std::string& step) {
        return error_of([&] { run(step); });
    }
};

TEST_F(BatchSteps, SleepTakesOnlyAnUnsignedMs) {
    EXPECT_EQ(run(R"({"op": "sleep"})"), (Json{{"slept_ms", 100}}));
    EXPECT_EQ(run(R"({"op": "sleep", "ms": 1.5})"), (Json{{"slept_ms", 100}}));
    EXPECT_EQ(run(R"({"op": "sleep", "ms": -4})"), (Json{{"slept_ms", 100}}));
    EXPECT_EQ(run(R"({"op": "sleep", "ms": 7})"), (Json{{"slept_ms", 7}}));
    EXPECT_EQ(desktop.sleeps, (std::vector<std::chrono::milliseconds>{100ms, 100ms, 100ms, 7ms}));
}

TEST_F(BatchSteps, InputStepsMapTheirFields) {
    struct Case {
        const char* step;
        Json call;
    };
    const Case cases[] = {
        {R"({"op": "mouse.move", "x": 10, "y": -20})",
         {{"call", "mouse_move"}, {"x", 10}, {"y", -20}, {"duration_ms", 0}}},
        {R"({"op": "mouse.move", "target": "5, 6", "x": 1, "y": 2, "duration_ms": 40})",
         {{"call", "mouse_move"}, {"x", 5}, {"y", 6}, {"duration_ms", 40}}},
        {R"({"op": "mouse.click"})",
         {{"call", "mouse_click"}, {"x", nullptr}, {"y", nullptr}, {"button", "left"}, {"count", 1}}},
        {R"({"op": "mouse.click", "x": 3, "button": "right", "count": 2})",
         {{"call", "mouse_click"}, {"x", 3}, {"y", nullptr}, {"button", "right"}, {"count", 2}}},
        {R"({"op": "mouse.drag", "x1": 1, "y1": 2, "x2": 3, "y2": 4})",
         {{"call", "mouse_drag"}, {"x1", 1}, {"y1", 2}, {"x2", 3}, {"y2", 4}, {"button", "left"}, {"duration_ms", 180}}},
        {R"({"op": "mouse.scroll"})",
         {{"call", "mouse_scroll"}, {"clicks", -3}, {"horizontal", false}, {"x", nullptr}, {"y", nullptr}}},
        {R"({"op": "mouse.scroll", "clicks": 2, "horizontal": true, "x": 9, "y": 8})",
         {{"call", "mouse_scroll"}, {"clicks", 2}, {"horizontal", true}, {"x", 9}, {"y", 8}}},
        {R"({"op": "mouse.move", "x": 4294967306, "y": 0})",  // low 32 bits
         {{"call", "mouse_move"}, {"x", 10}, {"y", 0}, {"duration_ms", 0}}},
        {R"({"op": "key.type"})",
         {{"call", "type_text"}, {"text", ""}, {"delay_ms", 0}, {"clear", false}, {"enter", false}}},
        {R"({"op": "key.type", "text": "hi", "delay_ms": 5, "clear": true, "enter": 1})",
         {{"call", "type_text"}, {"text", "hi"}, {"delay_ms", 5}, {"clear", true}, {"enter", false}}},
        {R"({"op": "key.press", "keys": "ctrl+s"})", {{"call", "press"}, {"chords", {"ctrl+s"}}, {"interval_ms", 15}}},
        {R"({"op": "key.press", "keys": ["ctrl+a", 5, "delete"], "interval_ms": 0})",
         {{"call", "press"}, {"chords", {"ctrl+a", "delete"}}, {"interval_ms", 0}}},
        {R"({"op": "key.press", "combo": []})", {{"call", "press"}, {"chords", Json::array()}, {"interval_ms", 15}}},
        {R"({"op": "sys.clipboard_set"})", {{"call", "clipboard"}, {"text", ""}}},
        {R"({"op": "sys.run", "executable": "app.exe", "args": ["-v", 5], "wait": true})",
         {{"call", "run"}, {"executable", "app.exe"}, {"args", {"-v"}}, {"elevated", false}, {"wait", true}}},
        {R"({"op": "sys.run", "executable": "app.exe", "args": "-v"})",
         {{"call", "run"}, {"executable", "app.exe"}, {"args", nullptr}, {"elevated", false}, {"wait", false}}},
    };
    for (const Case& c : cases) {
        desktop.calls.clear();
        EXPECT_EQ(run(c.step), c.call) << c.step;
    }
}

TEST_F(BatchSteps, MissingAndBadFields) {
    struct Case {
        const char* step;
        const char* error;
    };
    const Case cases[] = {
        {R"({"op": "mouse.move", "x": 10})", "Missing y"},
        {R"({"op": "mouse.move", "y": 10, "x": 1.0})", "Missing x"},
        {R"({"op": "mouse.drag", "x1": 1, "y1": 2, "x2": 3})", "Missing y2"},
        {R"({"op": "mouse.move", "target": "@e9"})",
         "Reference '@e9' not found in current session. Run `ui tree` (@eN), `ocr read` (@tN), or `web tree` (@wN) "
         "first."},
        {R"({"op": "mouse.click", "target": "12"})", "Expected Y coordinate alongside X='12', or use '@eN' / 'x,y'"},
        {R"({"op": "key.press", "keys": 5, "combo": "ctrl+s"})", "Missing 'keys' or 'combo' field"},
        {R"({"op": "key.press"})", "Missing 'keys' or 'combo' field"},
        {R"({"op": "sys.run", "args": []})", "Missing 'executable'"},
        {R"({"op": "wait.ocr", "text": "x"})", "Missing 'query' field"},
        {R"({"op": "wait.process"})", "Missing 'target' field"},
        {R"({"op": "ocr.find"})", "Missing 'query' field"},
        {R"({"op": "mouse.move", "x": 1, "y": 1, "duration_ms": -1})", "Field 'duration_ms' must not be negative"},
        {R"({"op": "mouse.click", "count": -2})", "Field 'count' must not be negative"},
        {R"({"op": "key.type", "delay_ms": -5})", "Field 'delay_ms' must not be negative"},
        {R"({"op": "key.press", "keys": "a", "interval_ms": -5})", "Field 'interval_ms' must not be negative"},
        // Past the 32-bit range: too large, never negative nor cut to its low bits.
        {R"({"op": "key.type", "text": "x", "delay_ms": 3000000000})",
         "Field 'delay_ms' is too large: 3000000000 (at most 2147483647)"},
        {R"({"op": "mouse.click", "count": 4294967297})", "Field 'count' is too large: 4294967297 (at most 2147483647)"},
        {R"({"op": "ui.tree", "depth": 18446744073709551615})",
         "Field 'depth' is too large: 18446744073709551615 (at most 2147483647)"},
    };
    for (const Case& c : cases) EXPECT_EQ(error(c.step), c.error) << c.step;
    EXPECT_EQ(error(R"({"op": "nothing"})"), "Unhandled op 'nothing'");
}

// The text a step types or sets: a value of another JSON type is refused before
// anything is done, rather than read as the empty text (which would clear a field).
TEST_F(BatchSteps, TextsToTypeOrSetMustBeStrings) {
    int typed = 0;
    desktop.tier_table.ui_type = [&](session::LoadedSession&, const flows::UiTypeRequest&) {
        ++typed;
        return Json();
    };
    struct Case {
        const char* step;
        const char* error;
    };
    const Case cases[] = {
        {R"({"op": "ui.set_value", "name": "PIN", "value": 1234})",
         "Field 'value' of step ui.set_value must be a string, not number"},
        {R"({"op": "ui.set_value", "name": "PIN", "value": null, "text": "1234"})",
         "Field 'value' of step ui.set_value must be a string, not null"},
        {R"({"op": "ui.set_value", "name": "PIN", "text": ["1234"]})",
         "Field 'text' of step ui.set_value must be a string, not array"},
        {R"({"op": "key.type", "text": 5, "clear": true})", "Field 'text' of step key.type must be a string, not number"},
        {R"({"op": "sys.clipboard_set", "text": {"a": 1}})",
         "Field 'text' of step sys.clipboard_set must be a string, not object"},
    };
    for (const Case& c : cases) EXPECT_EQ(error(c.step), c.error) << c.step;
    EXPECT_EQ(typed, 0);
    EXPECT_EQ(desktop.calls, std::vector<Json>{});
}

TEST_F(BatchSteps, WebStepsCheckTheirFieldsBeforeTheBrowser) {
    struct Case {
        const char* step;
        const char* error;
    };
    const Case cases[] = {
        {R"({"op": "web.open"})", "Missing 'url'"},
        {R"({"op": "web.open", "url": 5})", "Missing 'url'"},
        {R"({"op": "web.type", "selector": "#q"})", "Missing 'value' or 'text'"},
        {R"({"op": "web.select", "selector": "#country"})", "Missing 'value'"},
        {R"({"op": "web.select", "value": "KR"})", "Missing 'target' or 'selector'"},
        {R"({"op": "web.eval", "script": 1})", "Missing 'expression'"},
        {R"({"op": "web.wait"})", "Specify --text or --selector to wait for"},
        // The port's low 16 bits: 70000 addresses 4464.
        {R"({"op": "web.eval", "script": "1", "port": 70000})", "CDP port 4464 is not listening on 127.0.0.1"},
    };
    for (const Case& c : cases) EXPECT_EQ(error(c.step), c.error) << c.step;
    EXPECT_TRUE(desktop.calls.empty());
}

TEST_F(BatchSteps, PointsComeFromSessionRefs) {
    session.data.ui_refs["@e4"] = {{"ref", "@e4"}, {"rect", {{"x", 10}, {"y", 20}, {"width", 30}, {"height", 40},
                                                             {"center_x", 25}, {"center_y", 40}}}};
    EXPECT_EQ(run(R"({"op": "mouse.move", "target": "@e4", "x": 1, "y": 2})"),
              (Json{{"call", "mouse_move"}, {"x", 25}, {"y", 40}, {"duration_ms", 0}}));
    EXPECT_EQ(run(R"({"op": "mouse.click", "target": "e4"})")["x"], 25);
    EXPECT_EQ(desktop.calls.size(), 2u);  // a UI ref's point needs no browser

    // A page element's point is used only where its browser shows it: asked
    // before any input, and a refusal stops the step.
    session.data.web_refs["@w2"] = {{"ref", "@w2"}, {"screen_rect", {{"x", 100}, {"y", 200}, {"width", 10}, {"height", 10}}}};
    desktop.calls.clear();
    EXPECT_EQ(run(R"({"op": "mouse.click", "target": " @w2 "})")["x"], 105);
    EXPECT_EQ(desktop.calls.front(), (Json{{"call", "check_page_point"}, {"ref", " @w2 "}}));
    desktop.calls.clear();
    desktop.page_point = [](const std::string&) { throw Error("headless"); };
    for (const char* op : {"mouse.click", "mouse.move"}) {
        EXPECT_EQ(error(std::string(R"({"op": ")") + op + R"(", "target": "w2"})"), "headless") << op;
    }
    EXPECT_EQ(desktop.calls.size(), 2u);  // the two checks, no input
}

TEST_F(BatchSteps, WindowStepsResolveTheirTarget) {
    desktop.known = {window(11, "Untitled - Editor")};
    Json r = run(R"({"op": "window.focus", "title": "Editor", "pid": 4294967297, "process": "ed.exe"})");
    EXPECT_EQ(desktop.calls[0], (Json{{"call", "resolve"}, {"target", nullptr}, {"hwnd", nullptr},
                                      {"title", "Editor"}, {"process", "ed.exe"}, {"pid", 1}}));
    EXPECT_EQ(r["title"], "focused 11");  // the refreshed record, not wrapped
    EXPECT_EQ(session.data.active_hwnd, 11u);
    EXPECT_EQ(session.data.active_window_title, "focused 11");
    EXPECT_FALSE(std::filesystem::exists(session.path));  // the run saves, not the step

    desktop.calls.clear();
    run(R"({"op": "window.state", "target": "Editor", "state": "maximize", "process": "ignored"})");
    EXPECT_EQ(desktop.calls[0]["process"], nullptr);
    EXPECT_EQ(desktop.last(), (Json{{"call", "state"}, {"hwnd", 11}, {"state", "maximize"}}));
    run(R"({"op": "window.move", "target": "Editor", "x": 5, "height": 300})");
    EXPECT_EQ(desktop.last(), (Json{{"call", "geometry"}, {"hwnd", 11}, {"x", 5}, {"y", nullptr},
                                    {"width", nullptr}, {"height", 300}}));
    EXPECT_EQ(run(R"({"op": "window.close", "target": "Editor", "force": true})"), (Json{{"hwnd", 11}}));
    EXPECT_EQ(desktop.last(), (Json{{"call", "close"}, {"hwnd", 11}, {"force", true}}));

    // the resolution error wins over the missing state
    EXPECT_EQ(error(R"({"op": "window.state", "target": "Nothing"})"), "No window matched target 'Nothing'");
    EXPECT_EQ(error(R"({"op": "window.state", "target": "Editor"})"), "Missing 'state' field");
}

TEST_F(BatchSteps, ScreenCaptureFixedValues) {
    run(R"({"op": "screen.capture", "output": "a.png", "hwnd": 5, "region": "1,2,3,4", "annotate": true})");
    EXPECT_EQ(desktop.last(), (Json{{"call", "screenshot"}, {"output", "a.png"}, {"window", nullptr}, {"hwnd", 5},
                                    {"title", nullptr}, {"region", "1,2,3,4"}, {"annotate", true},
                                    {"grid", false}, {"focus", false}, {"monitor", nullptr}}));
}

TEST_F(BatchSteps, WaitStepsUseTheirOwnIntervalsAndTimeOuts) {
    // nothing ever matches; the fake clock makes the time-outs instant
    EXPECT_EQ(error(R"({"op": "wait.process", "target": 4312, "timeout": 0})"),
              "Timed out after 0ms waiting for process '4312' (gone=false)");
    EXPECT_EQ(error(R"({"op": "wait.process", "target": "4312"})"),
              "Timed out after 30000ms waiting for process '4312' (gone=false)");
    EXPECT_EQ(desktop.sleeps.front(), 150ms);

    desktop.sleeps.clear();
    EXPECT_EQ(error(R"({"op": "wait.window", "title": "X", "timeout_ms": 100})"),
              "Timed out after 100ms waiting for window (title=\"X\", process=none, gone=false)");
    EXPECT_EQ(desktop.sleeps.front(), 80ms);

    flows::UiFindQuery seen;
    desktop.tier_table.ui_find = [&](session::LoadedSession&, const flows::UiFindQuery& q) {
        seen = q;
        return Json{{"matches", Json::array()}};
    };
    desktop.sleeps.clear();
    EXPECT_EQ(error(R"({"op": "wait.ui", "name": "OK", "timeout_ms": "5000", "timeout": 100})"),
              "Timed out after 15000ms waiting for UI element (name=\"OK\", type=none, auto_id=none, "
              "gone=false)");
    EXPECT_EQ(desktop.sleeps.front(), 100ms);
    EXPECT_TRUE(seen.enabled_only);

    desktop.tier_table.ocr_find = [&](session::LoadedSession&, const flows::OcrFindRequest&) {
        return Json{{"matches", Json::array()}};
    };
    desktop.sleeps.clear();
    EXPECT_EQ(error(R"({"op": "wait.ocr", "query": "Done", "timeout": 1000})"),
              "Timed out after 1000ms waiting for OCR text 'Done' (gone=false)");
    EXPECT_EQ(desktop.sleeps.front(), 200ms);
}

// The steps through the program's own tier table: each reaches its ui or ocr
// handler (an error only that handler gives), and the waits end on the error
// of a desktop this build cannot drive instead of timing out.
TEST_F(BatchSteps, TierStepsReachTheRealHandlers) {
    const std::string no_ref =
        "Reference '@e9' not found in current session. Run `ui tree` (@eN), `ocr read` (@tN), or `web tree` (@wN) "
        "first.";
    const struct {
        const char* step;
        std::string error;
    } cases[] = {
        {R"({"op": "ui.tree"})", "Window management requires Windows"},
        {R"({"op": "ui.find", "name": "OK"})", "Window management requires Windows"},
        {R"({"op": "ui.click", "target": "@e9"})", no_ref},
        {R"({"op": "ui.set_value", "target": "@e9", "value": "x"})", no_ref},
        {R"({"op": "ui.toggle", "state": "maybe"})", "state must be 'on', 'off', or 'toggle'"},
        {R"({"op": "ui.select", "target": "@e9"})", no_ref},
        {R"({"op": "ui.scroll", "direction": "sideways"})", "direction must be up, down, left, or right"},
        {R"({"op": "ocr.read", "region": "1,2"})", "Invalid region '1,2': Region must be 'x,y,width,height'"},
        {R"({"op": "ocr.find", "query": "x"})", "Screen capture requires Windows"},
        {R"({"op": "wait.ui", "name": "OK", "gone": true})", "Window management requires Windows"},
        {R"({"op": "wait.ocr", "query": "x"})", "Screen capture requires Windows"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { batch::execute_step(Json::parse(c.step), session); }), c.error) << c.step;
}

TEST_F(BatchSteps, UiStepsPassTheirDefaults) {
    flows::UiScrollRequest scroll;
    desktop.tier_table.ui_scroll = [&](session::LoadedSession&, const flows::UiScrollRequest& r) {
        scroll = r;
        return Json();
    };
    run(R"({"op": "ui.scroll", "auto_id": "ignored", "title": "W"})");
    EXPECT_EQ(scroll.direction, "down");
    EXPECT_EQ(scroll.clicks, 5);
    EXPECT_EQ(scroll.criteria.auto_id, std::nullopt);
    EXPECT_EQ(scroll.window.title, "W");

    flows::UiTypeRequest typed;
    desktop.tier_table.ui_type = [&](session::LoadedSession&, const flows::UiTypeRequest& r) {
        typed = r;
        return Json();
    };
    run(R"({"op": "ui.set_value", "text": "hello", "class_name": "ignored", "enter": true})");
    EXPECT_EQ(typed.text, "hello");
    EXPECT_EQ(typed.criteria.class_name, std::nullopt);
    EXPECT_TRUE(typed.press_enter);
    EXPECT_EQ(typed.method, "auto");

    flows::UiTreeQuery tree;
    session::LoadedSession* tree_session = nullptr;
    desktop.tier_table.ui_tree = [&](session::LoadedSession* s, const flows::UiTreeQuery& q) {
        tree = q;
        tree_session = s;
        return Json();
    };
    run(R"({"op": "ui.tree", "depth": 3.0, "interactive_only": false})");
    EXPECT_EQ(tree.depth, 8u);
    EXPECT_FALSE(tree.interactive_only);
    EXPECT_EQ(tree.max_elements, 350u);
    EXPECT_EQ(tree_session, &session);

    flows::UiClickRequest click;
    desktop.tier_table.ui_click = [&](session::LoadedSession&, const flows::UiClickRequest& r) {
        click = r;
        return Json();
    };
    run(R"({"op": "ui.click", "target": "@e2", "index": 2, "double": true, "hwnd": 12})");
    EXPECT_EQ(click.criteria.target, "@e2");
    EXPECT_EQ(click.index, 2u);
    EXPECT_EQ(error(R"({"op": "ui.click", "index": -1})"), "Field 'index' must not be negative");
    EXPECT_EQ(error(R"({"op": "ui.tree", "depth": -2})"), "Field 'depth' must not be negative");
    EXPECT_TRUE(click.double_click);
    EXPECT_EQ(click.window.hwnd, 12u);
    EXPECT_EQ(click.button, "left");
}

}  // namespace
