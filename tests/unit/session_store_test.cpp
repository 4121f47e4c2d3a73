// The session file: exact bytes, the strict reader, loading and locked saving.
#include <gtest/gtest.h>

#include <thread>

#include "core/session/session.h"
#include "support/error.h"
#include "support/time.h"
#include "env_guard.h"
#include "scratch_dir.h"

namespace tovak::session {
namespace {

using test::read_bytes;
using test::ScratchDir;
using test::write_bytes;

SessionData sample() {
    SessionData d;
    d.updated_at = 1700000000.1234567;
    d.active_hwnd = 1234;
    d.active_window_title = "Notepad";
    d.ui_refs = Json{{"@e1", {{"ref", "@e1"}, {"name", "OK"}, {"rect", {{"x", 1}, {"y", 2}}}}}};
    d.web_cdp_port = 9222;
    d.web_visible = false;
    d.undo_stack = {Json{{"kind", "clipboard"}, {"before", ""}, {"after", "x"}}};
    d.history = {HistoryEntry{"2024-03-14T18:26:53", "session status", "ok", 12.35, std::nullopt},
                 HistoryEntry{"2024-03-14T18:27:00", "window focus", "ok", 3.0, 1234}};
    return d;
}

const char* const kSampleText = R"({
  "version": "1.0.0",
  "updated_at": 1700000000.1234567,
  "active_hwnd": 1234,
  "active_window_title": "Notepad",
  "ui_refs": {
    "@e1": {
      "name": "OK",
      "rect": {
        "x": 1,
        "y": 2
      },
      "ref": "@e1"
    }
  },
  "ocr_refs": {},
  "web_refs": {},
  "web_cdp_port": 9222,
  "web_target_id": null,
  "web_visible": false,
  "mobile_serial": null,
  "mobile_refs": {},
  "undo_stack": [
    {
      "after": "x",
      "before": "",
      "kind": "clipboard"
    }
  ],
  "redo_stack": [],
  "history": [
    {
      "timestamp": "2024-03-14T18:26:53",
      "command": "session status",
      "summary": "ok",
      "elapsed_ms": 12.35,
      "active_hwnd": null
    },
    {
      "timestamp": "2024-03-14T18:27:00",
      "command": "window focus",
      "summary": "ok",
      "elapsed_ms": 3.0,
      "active_hwnd": 1234
    }
  ]
})";

TEST(SessionStore, SavedBytesAreExact) {
    ScratchDir dir;
    const std::string path = dir.file("nested/deeper/session.json");
    save_session(path, sample());
    EXPECT_EQ(read_bytes(path), kSampleText);

    // Reading back and writing again gives the same bytes.
    const SessionData back = session_from_text(kSampleText);
    EXPECT_EQ(session_to_text(back), kSampleText);
    EXPECT_EQ(back.history[1].active_hwnd, 1234u);
    EXPECT_EQ(back.web_cdp_port, 9222);
}

TEST(SessionStore, FreshRecordWritesAllKeys) {
    SessionData d = new_session_data();
    d.updated_at = 5;
    EXPECT_EQ(session_to_text(d),
              "{\n  \"version\": \"1.0.0\",\n  \"updated_at\": 5.0,\n  \"active_hwnd\": null,\n"
              "  \"active_window_title\": \"\",\n  \"ui_refs\": {},\n  \"ocr_refs\": {},\n  \"web_refs\": {},\n"
              "  \"web_cdp_port\": null,\n  \"web_target_id\": null,\n  \"web_visible\": null,\n"
              "  \"mobile_serial\": null,\n  \"mobile_refs\": {},\n  \"undo_stack\": [],\n  \"redo_stack\": [],\n"
              "  \"history\": []\n}");
}

TEST(SessionStore, ReaderAcceptsOptionalKeysMissingAndUnknownKeys) {
    const SessionData d = session_from_text(R"({"version":"0.9","updated_at":7,"active_window_title":"",
        "ui_refs":{},"ocr_refs":{},"undo_stack":[1,"x"],"redo_stack":[],"history":[],"extra":{"a":1}})");
    EXPECT_EQ(d.version, "0.9");
    EXPECT_EQ(d.updated_at, 7.0);
    EXPECT_FALSE(d.active_hwnd);
    EXPECT_TRUE(d.web_refs.is_object() && d.web_refs.empty());
    EXPECT_TRUE(d.mobile_refs.is_object() && d.mobile_refs.empty());
    EXPECT_EQ(d.undo_stack.size(), 2u);
    EXPECT_EQ(session_to_text(d).find("extra"), std::string::npos);
    EXPECT_EQ(session_from_text(R"({"version":"1","updated_at":1,"active_hwnd":18446744073709551615,
        "active_window_title":"","ui_refs":{},"ocr_refs":{},"web_cdp_port":65535,"undo_stack":[],
        "redo_stack":[],"history":[]})").active_hwnd, 18446744073709551615ull);
}

// Each bad file gives a fresh record, is left untouched by the load and is
// replaced by the next save.
TEST(SessionStore, BadFilesGiveAFreshRecordAndStayUntilTheNextSave) {
    const std::string valid = session_to_text(sample());
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string s = valid;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"white space", " \n\t "},
        {"not JSON", "{not json"},
        {"byte-order mark", "\xEF\xBB\xBF" + valid},
        {"duplicate key", replace("\"version\": \"1.0.0\",", "\"version\": \"1.0.0\", \"version\": \"1.0.0\",")},
        {"negative active_hwnd", replace("\"active_hwnd\": 1234,", "\"active_hwnd\": -1,")},
        {"fractional active_hwnd", replace("\"active_hwnd\": 1234,", "\"active_hwnd\": 12.5,")},
        {"port out of range", replace("\"web_cdp_port\": 9222", "\"web_cdp_port\": 70000")},
        {"trailing text", valid + " x"},
        {"second document", valid + "{}"},
        {"missing ocr_refs", replace("\"ocr_refs\": {},", "")},
        {"history entry without summary", replace("\"summary\": \"ok\",\n      \"elapsed_ms\": 3.0", "\"elapsed_ms\": 3.0")},
        {"null updated_at", replace("\"updated_at\": 1700000000.1234567", "\"updated_at\": null")},
        {"string elapsed_ms", replace("\"elapsed_ms\": 12.35", "\"elapsed_ms\": \"12.35\"")},
        {"web_visible as text", replace("\"web_visible\": false", "\"web_visible\": \"no\"")},
        {"null web_refs", replace("\"web_refs\": {}", "\"web_refs\": null")},
        {"array at top", "[]"},
        {"invalid UTF-8", replace("Notepad", "Note\xFFpad")},
    };
    ScratchDir dir;
    const double before = unix_seconds(now_timestamp());
    for (const auto& [name, bytes] : cases) {
        const std::string path = dir.file("session.json");
        write_bytes(path, bytes);
        LoadedSession s = load_session(path);
        EXPECT_TRUE(s.data.history.empty()) << name;
        EXPECT_FALSE(s.data.active_hwnd) << name;
        EXPECT_EQ(s.data.version, "1.0.0") << name;
        EXPECT_GE(s.data.updated_at, before - 1) << name;
        EXPECT_EQ(read_bytes(path), bytes) << name << ": the load must not touch the file";
        touch_and_save(s);
        EXPECT_NO_THROW(session_from_text(read_bytes(path))) << name;
    }
}

TEST(SessionStore, PathFromOptionThenEnvironmentThenProfile) {
    ScratchDir dir;
    test::EnvGuard env;
    env.set("HOME", dir.file("home"));
    env.set("QUILLON_SESSION", "  " + dir.file("env.json") + " ");
    EXPECT_EQ(session_file_path(std::string(" given.json ")), " given.json ");  // used as given
    EXPECT_EQ(session_file_path(std::nullopt), dir.file("env.json"));          // trimmed
    env.set("QUILLON_SESSION", " \t ");
    EXPECT_EQ(session_file_path(std::nullopt), dir.file("home/.quillon/session.json"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("home/.quillon")));
}

TEST(SessionStore, MissingFileIsCreatedWhileLoading) {
    ScratchDir dir;
    const std::string path = dir.file("a/b/session.json");
    const LoadedSession s = load_session(path);
    EXPECT_EQ(s.path, path);
    const SessionData on_disk = session_from_text(read_bytes(path));
    EXPECT_EQ(on_disk.updated_at, s.data.updated_at);
}

TEST(SessionStore, FolderAtThePathGivesAFreshRecordAndFailingSaves) {
    ScratchDir dir;
    const std::string path = dir.file("isdir");
    std::filesystem::create_directories(path);
    LoadedSession s = load_session(path);
    EXPECT_TRUE(s.data.history.empty());
    try {
        touch_and_save(s);
        FAIL() << "saving onto a folder must fail";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Failed to open JSON file '" + path + "'");
        EXPECT_EQ(e.chain().size(), 2u);
    }
}

TEST(SessionStore, LockedReadChecksUtf8) {
    ScratchDir dir;
    write_bytes(dir.file("t.txt"), "h\xC3\xA9llo");
    EXPECT_EQ(read_text_locked(dir.file("t.txt")), "h\xC3\xA9llo");
    write_bytes(dir.file("bad.txt"), "\xFF");
    EXPECT_THROW(read_text_locked(dir.file("bad.txt")), Error);
    EXPECT_THROW(read_text_locked(dir.file("missing.txt")), Error);
}

// Writers hold an exclusive lock and readers a shared one: concurrent saves never
// leave or show a half-written file.
TEST(SessionStore, ConcurrentSavesNeverProduceAnUnreadableFile) {
    ScratchDir dir;
    const std::string path = dir.file("session.json");
    std::vector<std::string> texts;
    std::vector<SessionData> records;
    for (int i = 0; i < 20; ++i) {
        SessionData d = sample();
        d.active_window_title = "writer " + std::to_string(i);
        for (int k = 0; k < 50 * i; ++k) add_history_entry(d, {"t", "c", std::string(100, 'x'), 1.0, std::nullopt});
        texts.push_back(session_to_text(d));
        records.push_back(std::move(d));
    }
    save_session(path, records[0]);
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 20; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                save_session(path, records[static_cast<size_t>(i)]);
                const std::string seen = read_text_locked(path);
                if (std::find(texts.begin(), texts.end(), seen) == texts.end()) ++torn;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(torn.load(), 0);
    const std::string final_text = read_bytes(path);
    EXPECT_NE(std::find(texts.begin(), texts.end(), final_text), texts.end());
    EXPECT_NO_THROW(session_from_text(final_text));
}

}  // namespace
}  // namespace tovak::session
