// tovak.exe driving Windows programs that nobody here wrote: Wine's notepad,
// regedit and cmd. Typing, the clipboard in both directions, a real "save
// changes?" prompt, window detection, and undo/redo replaying real changes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "json_output.h"
#include "text.h"
#include "wine.h"

using namespace tovak::test;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Ends a started program however the test leaves.
struct Started {
    std::function<void()> end;
    ~Started() {
        if (end) end();
    }
};

}  // namespace

// Desktop*: these tests own the display's focus, keyboard and clipboard.
class DesktopRealPrograms : public WineTest {
protected:
    // `tovak.exe -j <args>`: its JSON document, with a test failure on a failed command.
    json tovak(const std::vector<std::string>& args) {
        std::vector<std::string> all{"-j"};
        all.insert(all.end(), args.begin(), args.end());
        const ProcessResult r = run_tovak(all);
        json j = parse_output(r);
        EXPECT_EQ(r.exit_code, 0) << "tovak.exe -j " << join_words(args) << "\n" << describe(r);
        return j;
    }

    static std::string join_words(const std::vector<std::string>& words) {
        std::string out;
        for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
        return out;
    }

    // Starts a program through `process run`; the detected window must belong to it.
    json start(const std::string& program, Started& guard) {
        if (!shown_before_) shown_before_ = show_placeholder_window();
        json started = tovak({"process", "run", "--detect-window-ms", "20000", program});
        const int64_t pid = started.value("pid", int64_t{0});
        // Ended at the end only while the pid still names the program: Wine hands
        // pids out anew, and a closed program's pid may name another test's process.
        if (pid > 0) {
            guard.end = [this, pid, program] {
                const json listed = parse_output(run_tovak({"-j", "process", "list", "--query", program}));
                for (const auto& p : listed.value("processes", json::array()))
                    if (p["pid"] == pid) run_tovak({"process", "kill", std::to_string(pid)});
            };
        }
        EXPECT_TRUE(started["window"].is_object()) << started.dump(2);
        if (started["window"].is_object()) {
            EXPECT_EQ(started["window"]["pid"], pid) << started.dump(2);
        }
        return started;
    }

    // Everything the focused edit control holds, through select-all, copy and `clipboard get`.
    // A marker first, so that an earlier test's clipboard text never passes for
    // the copy; retried while the keys may still reach a window that is only
    // coming back to the front.
    std::string copy_all() {
        const std::string marker = "<nothing copied>";
        tovak({"clipboard", "set", marker});
        std::string text = marker;
        for (int i = 0; i < 20 && text == marker; ++i) {
            if (i > 0) std::this_thread::sleep_for(150ms);
            tovak({"keyboard", "hotkey", "ctrl+a"});
            tovak({"keyboard", "hotkey", "ctrl+c"});
            text = tovak({"clipboard", "get"}).value("text", "<no text>");
        }
        return text;
    }

    // The windows of one process, polled until there are `count` of them.
    json windows_of(int64_t pid, size_t count) {
        json listed;
        for (int i = 0; i < 50; ++i) {
            listed = tovak({"window", "list", "--pid", std::to_string(pid)});
            if (listed["windows"].size() == count) break;
            std::this_thread::sleep_for(100ms);
        }
        return listed["windows"];
    }

    void TearDown() override {
        shown_before_.reset();
        WineTest::TearDown();
    }

private:
    std::shared_ptr<Subprocess> shown_before_;
};

TEST_F(DesktopRealPrograms, StartDetectsTheWindowsOfNotepadAndRegedit) {
    struct Case {
        const char* program;
        const char* process_name;
        const char* class_name;
    } cases[] = {
        {"notepad.exe", "notepad.exe", "Notepad"},
        {"regedit", "regedit.exe", "RegEdit_RegEdit"},
    };
    for (const auto& c : cases) {
        Started guard;
        json started = start(c.program, guard);
        EXPECT_EQ(started["window"]["process_name"], c.process_name) << started.dump(2);
        EXPECT_EQ(started["window"]["class_name"], c.class_name) << started.dump(2);
        EXPECT_EQ(started["window"]["visible"], true);
    }
}

TEST_F(DesktopRealPrograms, NotepadTypingAndTheClipboardBothWays) {
    Started guard;
    json started = start("notepad.exe", guard);
    ASSERT_FALSE(HasFailure());
    const std::string hwnd = std::to_string(started["window"]["hwnd"].get<uint64_t>());
    tovak({"window", "focus", "--hwnd", hwnd});

    // Accents, CJK and a character beyond the BMP; a CR LF is one line break.
    const std::string text = "h\xC3\xA9llo \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80\r\nline2";
    EXPECT_EQ(tovak({"keyboard", "type", text})["typed_chars"], 18);
    EXPECT_EQ(copy_all(), text);

    // Into notepad: set here, paste there over everything, type after it, copy back.
    EXPECT_EQ(tovak({"clipboard", "set", "pasted \xC3\xBC"})["length"], 8);
    tovak({"keyboard", "hotkey", "ctrl+a"});
    tovak({"keyboard", "hotkey", "ctrl+v"});
    tovak({"keyboard", "type", " + typed"});
    EXPECT_EQ(copy_all(), "pasted \xC3\xBC + typed");

    // A text that starts with a hyphen needs `--`, and a global option's name is text there too.
    tovak({"clipboard", "set", "--", "-j"});
    EXPECT_EQ(tovak({"clipboard", "get", "-j"})["text"], "-j");
}

TEST_F(DesktopRealPrograms, ClosingNotepadWithUnsavedTextAndDismissingItsPrompt) {
    Started guard;
    json started = start("notepad.exe", guard);
    ASSERT_FALSE(HasFailure());
    const int64_t pid = started["pid"].get<int64_t>();
    const std::string hwnd = std::to_string(started["window"]["hwnd"].get<uint64_t>());
    tovak({"window", "focus", "--hwnd", hwnd});
    tovak({"keyboard", "type", "unsaved words"});
    // Typed keys wait in notepad's input queue, which it reads after posted
    // messages such as WM_CLOSE: on a busy machine the last ones could reach
    // the save prompt instead. The copy's keys queue behind them.
    ASSERT_EQ(copy_all(), "unsaved words");

    EXPECT_EQ(tovak({"window", "close", "--hwnd", hwnd})["method"], "WM_CLOSE");
    json prompt;
    for (const json& w : windows_of(pid, 2))
        if (w["class_name"] == "#32770") prompt = w;
    ASSERT_TRUE(prompt.is_object()) << "no save prompt appeared";

    // Escape is the prompt's Cancel: the prompt goes, notepad and its text stay.
    json dismissed = tovak({"window", "dismiss", "--max-escapes", "3", "--delay-ms", "300"});
    EXPECT_EQ(dismissed["dismissed_titles"], json::array({prompt["title"]})) << dismissed.dump(2);
    EXPECT_EQ(dismissed["active_window"]["hwnd"].dump(), hwnd) << dismissed.dump(2);
    json left = windows_of(pid, 1);
    ASSERT_EQ(left.size(), 1u) << left.dump(2);
    EXPECT_EQ(left[0]["class_name"], "Notepad");
    EXPECT_EQ(copy_all(), "unsaved words");
}

TEST_F(DesktopRealPrograms, UndoAndRedoReplayTheVariableTheClipboardAndTheGeometry) {
    Started guard;
    json started = start("notepad.exe", guard);
    ASSERT_FALSE(HasFailure());
    const uint64_t hwnd = started["window"]["hwnd"].get<uint64_t>();
    const std::string var = "TovakUndo" + std::to_string(::getpid());
    Started unset_var{[&] { run_wine("reg.exe", {"delete", "HKCU\\Environment", "/v", var, "/f"}); }};

    // No command records undo entries: the session file brings them.
    tovak({"session", "status"});
    const auto session_path = dir() / "session.json";
    json session = json::parse(read_file(session_path));
    const json geometry_before = {{"x", 40}, {"y", 30}, {"width", 500}, {"height", 400}};
    const json geometry_after = {{"x", 200}, {"y", 150}, {"width", 640}, {"height", 300}};
    session["undo_stack"] = json::array({
        {{"kind", "env_var"}, {"name", var}, {"before", {{"value", "env before"}}}, {"after", {{"value", "env after"}}}},
        {{"kind", "clipboard"}, {"before", "clip before"}, {"after", "clip after"}},
        {{"kind", "window_geometry"}, {"hwnd", hwnd}, {"before", geometry_before}, {"after", geometry_after}},
    });
    write_file(session_path, session.dump(2));

    auto rect = [&] {
        json w = windows_of(started["pid"].get<int64_t>(), 1);
        return w.size() == 1 ? w[0]["rect"] : json();
    };
    auto placed = [](const json& g) {
        return json{{"x", g["x"]}, {"y", g["y"]}, {"width", g["width"]}, {"height", g["height"]},
                    {"center_x", g["x"].get<int>() + g["width"].get<int>() / 2},
                    {"center_y", g["y"].get<int>() + g["height"].get<int>() / 2}};
    };
    auto env = [&] { return tovak({"sys", "env-get", var})["value"]; };

    // Undo takes the newest entry first.
    EXPECT_EQ(tovak({"session", "undo"})["remaining_undo"], 2);
    EXPECT_EQ(rect(), placed(geometry_before));
    tovak({"session", "undo"});
    EXPECT_EQ(tovak({"clipboard", "get"})["text"], "clip before");
    EXPECT_EQ(tovak({"session", "undo"})["remaining_undo"], 0);
    EXPECT_EQ(env(), "env before");

    EXPECT_EQ(tovak({"session", "redo"})["remaining_redo"], 2);
    EXPECT_EQ(env(), "env after");
    tovak({"session", "redo"});
    EXPECT_EQ(tovak({"clipboard", "get"})["text"], "clip after");
    EXPECT_EQ(tovak({"session", "redo"})["remaining_redo"], 0);
    EXPECT_EQ(rect(), placed(geometry_after));

    // A window that has gone cannot be put back: the undo fails and says why.
    tovak({"process", "kill", std::to_string(started["pid"].get<int64_t>())});
    const ProcessResult gone = run_tovak({"session", "undo"});
    EXPECT_EQ(gone.exit_code, 1) << describe(gone);
    EXPECT_EQ(gone.err.rfind("Error: Could not undo the window_geometry change: Invalid HWND 0x", 0), 0u) << gone.err;
    EXPECT_NE(gone.err.find("; the entry is now on the redo stack"), std::string::npos) << gone.err;
}
