// History, undo and redo, session status and clear.
#include <gtest/gtest.h>

#include "core/session/session.h"
#include "support/error.h"
#include "scratch_dir.h"
#include "stored_session.h"

namespace tovak::session {
namespace {

Json entry(const std::string& kind, int n) { return Json{{"kind", kind}, {"before", ""}, {"after", n}}; }

TEST(SessionHistory, UndoAndRedoMoveEntriesBetweenTheStacks) {
    test::ScratchDir dir;
    LoadedSession s;
    s.path = dir.file("session.json");
    // Kinds whose replay fails here (no desktop) or does nothing: the move happens all the same.
    s.data.undo_stack = {entry("clipboard", 1), Json("not an object"), entry("unknown", 3)};

    Json r = undo(s);
    EXPECT_EQ(r, (Json{{"undone", true}, {"entry", entry("unknown", 3)}, {"remaining_undo", 2}}));
    EXPECT_EQ(s.data.redo_stack, std::vector<Json>{entry("unknown", 3)});
    EXPECT_EQ(test::stored_session(s.path).redo_stack.size(), 1u);  // saved

    r = undo(s);
    EXPECT_EQ(r["entry"], "not an object");
    EXPECT_EQ(r["remaining_undo"], 1);

    r = redo(s);
    EXPECT_EQ(r, (Json{{"redone", true}, {"entry", "not an object"}, {"remaining_redo", 1}}));
    EXPECT_EQ(s.data.undo_stack.back(), "not an object");
    EXPECT_EQ(s.data.undo_stack.size(), 2u);

    undo(s);
    // A replay that failed fails the command; the entry has moved.
    EXPECT_THROW(
        {
            try {
                undo(s);
            } catch (const Error& e) {
                EXPECT_EQ(e.message(),
                          "Could not undo the clipboard change: Clipboard access requires Windows; the entry is now "
                          "on the redo stack");
                throw;
            }
        },
        Error);
    EXPECT_EQ(undo(s), (Json{{"undone", false}, {"message", "Nothing to undo"}}));
    redo(s);  // its "after" is no clipboard text: nothing to replay
    redo(s);
    redo(s);
    EXPECT_EQ(redo(s), (Json{{"redone", false}, {"message", "Nothing to redo"}}));
    // an undo followed by a redo restores the original order
    EXPECT_EQ(s.data.undo_stack, (std::vector<Json>{entry("clipboard", 1), Json("not an object"), entry("unknown", 3)}));
}

// A move that cannot be saved is not made: the entry is neither applied nor
// moved, so the next undo finds it where it was.
TEST(SessionHistory, FailedSaveMovesNothing) {
    test::ScratchDir dir;
    LoadedSession s;
    s.path = dir.path().string();
    s.data.undo_stack = {entry("clipboard", 1)};
    EXPECT_THROW(undo(s), Error);
    EXPECT_EQ(s.data.undo_stack.size(), 1u);
    EXPECT_TRUE(s.data.redo_stack.empty());
}

// Runs that loaded the same stacks take the entries off the file's stack one by
// one; a run that only adds history afterwards does not bring them back.
TEST(SessionHistory, OverlappingUndosMoveEachEntryOnce) {
    test::ScratchDir dir;
    const std::string path = dir.file("session.json");
    SessionData d = new_session_data();
    d.undo_stack = {entry("note", 1), entry("note", 2), entry("note", 3)};
    save_session(path, d);
    LoadedSession a = load_session(path);
    LoadedSession b = load_session(path);
    LoadedSession status = load_session(path);

    EXPECT_EQ(undo(a)["entry"], entry("note", 3));
    const Json second = undo(b);
    EXPECT_EQ(second["entry"], entry("note", 2));
    EXPECT_EQ(second["remaining_undo"], 1);
    add_history(status, {"t", "session status", "ok", 1, std::nullopt});
    touch_and_save(status);
    touch_and_save(a);

    const SessionData on_disk = test::stored_session(path);
    EXPECT_EQ(on_disk.undo_stack, std::vector<Json>{entry("note", 1)});
    EXPECT_EQ(on_disk.redo_stack, (std::vector<Json>{entry("note", 3), entry("note", 2)}));
    EXPECT_EQ(on_disk.history.size(), 1u);
    EXPECT_EQ(redo(status)["entry"], entry("note", 2));
}

// Records what an applied entry would change, one text per call; a call may fail.
class RecordedEffects : public UndoEffects {
public:
    std::vector<std::string> calls;
    bool fail = false;

    void env_set(const std::string& name, const std::string& value, bool machine) override {
        record("env_set " + name + "=" + value + (machine ? " machine" : " user"));
    }
    void clipboard_set(const std::string& text) override { record("clipboard_set " + text); }
    void clipboard_clear() override { record("clipboard_clear"); }
    void focus_window(uint64_t hwnd) override { record("focus_window " + std::to_string(hwnd)); }
    void set_window_state(uint64_t hwnd, const std::string& state) override {
        record("set_window_state " + std::to_string(hwnd) + " " + state);
    }
    void set_window_geometry(uint64_t hwnd, std::optional<int32_t> x, std::optional<int32_t> y,
                             std::optional<int32_t> width, std::optional<int32_t> height) override {
        auto part = [](std::optional<int32_t> v) { return v ? std::to_string(*v) : std::string("-"); };
        record("set_window_geometry " + std::to_string(hwnd) + " " + part(x) + "," + part(y) + "," + part(width) +
               "," + part(height));
    }

private:
    void record(std::string call) {
        calls.push_back(std::move(call));
        if (fail) throw Error("refused");
    }
};

// Malformed entries change nothing; well-formed ones make exactly their calls
// (so the recorder sees what an entry does), and a refused call is reported.
TEST(SessionHistory, ApplyingMalformedEntriesDoesNothing) {
    struct Case {
        Json entry;
        bool before;
        std::vector<std::string> calls;
    };
    const Json geometry = {{"x", 1.5}, {"y", -4}, {"width", 300}, {"state", "normal"}};
    const std::vector<Case> cases = {
        // malformed or empty: nothing
        {nullptr, true, {}},
        {Json::object(), true, {}},
        {Json::array({"clipboard", "x"}), true, {}},
        {{{"kind", 5}, {"before", "x"}}, true, {}},
        {{{"kind", "Clipboard"}, {"before", "x"}}, true, {}},
        {{{"kind", "clipboard"}, {"before", 5}}, true, {}},
        {{{"kind", "clipboard"}, {"after", "x"}}, true, {}},
        {{{"kind", "env_var"}, {"before", {{"value", "v"}}}}, true, {}},
        {{{"kind", "env_var"}, {"name", 5}, {"before", {{"value", "v"}}}}, true, {}},
        {{{"kind", "env_var"}, {"name", "X"}, {"before", {{"value", nullptr}}}}, true, {}},
        {{{"kind", "env_var"}, {"name", "X"}, {"before", "v"}}, true, {}},
        {{{"kind", "window_focus"}, {"before", -1}}, true, {}},
        {{{"kind", "window_focus"}, {"before", 2.5}}, true, {}},
        {{{"kind", "window_geometry"}, {"hwnd", -1}, {"before", geometry}}, true, {}},
        {{{"kind", "window_geometry"}, {"hwnd", 7}, {"before", "maximized"}}, true, {}},
        // well-formed: exactly their calls
        {{{"kind", "clipboard"}, {"before", "old"}, {"after", "new"}}, true, {"clipboard_set old"}},
        {{{"kind", "clipboard"}, {"before", ""}, {"after", "new"}}, true, {"clipboard_clear"}},
        {{{"kind", "clipboard"}, {"before", ""}, {"after", "new"}}, false, {"clipboard_set new"}},
        {{{"kind", "env_var"}, {"name", ""}, {"machine", "yes"}, {"before", {{"value", "v"}}}}, true,
         {"env_set =v user"}},
        {{{"kind", "env_var"}, {"name", "X"}, {"machine", true}, {"after", {{"value", "w"}}}}, false,
         {"env_set X=w machine"}},
        {{{"kind", "window_focus"}, {"before", 18446744073709551615ull}}, true, {"focus_window 18446744073709551615"}},
        {{{"kind", "window_geometry"}, {"hwnd", 7}, {"after", {{"state", "maximized"}, {"width", 9}}}}, false,
         {"set_window_state 7 maximized"}},
        {{{"kind", "window_geometry"}, {"hwnd", 7}, {"before", geometry}}, true,
         {"set_window_state 7 restore", "set_window_geometry 7 -,-4,300,-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.dump());
        RecordedEffects effects;
        EXPECT_EQ(apply_undo_entry(c.entry, c.before, effects), std::nullopt);
        EXPECT_EQ(effects.calls, c.calls);
        // A refused call is reported, and does not stop the entry's other calls
        // (a refused show state, the geometry).
        RecordedEffects refusing;
        refusing.fail = true;
        const auto failure = apply_undo_entry(c.entry, c.before, refusing);
        EXPECT_EQ(failure, c.calls.empty() ? std::nullopt : std::optional<std::string>("refused"));
        EXPECT_EQ(refusing.calls, c.calls);
    }
}

TEST(SessionHistory, HistoryKeepsTheNewest200AndConvertsToJson) {
    SessionData d;
    for (int i = 0; i < 205; ++i) add_history_entry(d, {std::to_string(i), "c", "ok", 1.5, std::nullopt});
    ASSERT_EQ(d.history.size(), 200u);
    EXPECT_EQ(d.history.front().timestamp, "5");
    EXPECT_EQ(d.history.back().timestamp, "204");

    const Json j = history_to_json({{"t", "window focus", "ok", 2.25, std::nullopt}, {"u", "x", "ok", 1, 0x10}});
    EXPECT_EQ(j[0], (Json{{"timestamp", "t"}, {"command", "window focus"}, {"summary", "ok"}, {"elapsed_ms", 2.25},
                          {"active_hwnd", nullptr}}));
    EXPECT_EQ(j[1]["active_hwnd"], 16);
}

TEST(SessionHistory, StatusAndClear) {
    test::ScratchDir dir;
    LoadedSession s = load_session(dir.file("s.json"));
    Json st = session_status(s);
    EXPECT_EQ(st.size(), 13u);
    EXPECT_EQ(st["session_path"], s.path);
    EXPECT_EQ(st["active_hwnd"], nullptr);
    EXPECT_EQ(st["active_window_title"], "");
    for (const char* k : {"ui_ref_count", "ocr_ref_count", "web_ref_count", "undo_depth", "redo_depth", "history_count"})
        EXPECT_EQ(st[k], 0) << k;
    for (const char* k : {"web_cdp_port", "web_target_id", "web_visible"}) EXPECT_EQ(st[k], nullptr) << k;
    EXPECT_TRUE(st["updated_at"].is_number_float());

    s.data.mobile_serial = "emulator-5554";
    s.data.mobile_refs = Json{{"@m1", Json::object()}};
    s.data.ui_refs = Json{{"@e1", Json::object()}};
    s.data.active_hwnd = 9;
    add_history_entry(s.data, {"t", "c", "ok", 1, std::nullopt});
    st = session_status(s);
    EXPECT_EQ(st["ui_ref_count"], 1);
    EXPECT_EQ(st["active_hwnd"], 9);
    EXPECT_EQ(st.find("mobile_serial"), st.end());

    const Json cleared = clear_session(s);
    EXPECT_EQ(cleared, (Json{{"cleared", true}, {"session_path", s.path}}));
    EXPECT_FALSE(s.data.mobile_serial);
    EXPECT_TRUE(s.data.mobile_refs.empty());
    EXPECT_TRUE(s.data.history.empty());
    const SessionData on_disk = test::stored_session(s.path);
    EXPECT_FALSE(on_disk.active_hwnd);
    EXPECT_TRUE(on_disk.ui_refs.empty());
}

}  // namespace
}  // namespace tovak::session
