// The session file: exact bytes, the strict reader, loading and locked saving.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include <unistd.h>

#include "core/session/session.h"
#include "support/error.h"
#include "support/time.h"
#include "support/unicode.h"
#include "env_guard.h"
#include "scratch_dir.h"
#include "stored_session.h"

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

// The name a session file gives its part `key` (a file beside it).
std::string named(const std::string& path, const char* key) {
    return Json::parse(read_bytes(path)).at(key).get<std::string>();
}
std::string named_file(const std::string& path, const char* key) {
    return (std::filesystem::path(path).parent_path() / named(path, key)).string();
}

// The names of the files beside `path` that begin with its name and a dot,
// its lock aside, sorted.
std::vector<std::string> files_beside(const std::string& path) {
    const std::filesystem::path p(path);
    const std::string prefix = p.filename().string() + ".";
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(p.parent_path())) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name != prefix + "lock") out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A part file of this session: its name, a generation of 16 hexadecimal
// digits and the part's ending.
void expect_own_part_name(const std::string& path, const std::string& name, const std::string& ending) {
    const std::string base = std::filesystem::path(path).filename().string();
    EXPECT_TRUE(name.size() == base.size() + 17 + ending.size() && name.rfind(base + ".", 0) == 0 &&
                name.find_first_not_of("0123456789abcdef", base.size() + 1) == base.size() + 17 &&
                name.substr(base.size() + 17) == ending)
        << name;
}

// The session file with its history kept in a file of its own, one compact
// entry a line; an old file that holds everything itself reads as before.
TEST(SessionStore, SavedBytesAreExact) {
    ScratchDir dir;
    const std::string path = dir.file("nested/deeper/session.json");
    save_session(path, sample());
    const std::string history_name = named(path, "history");
    expect_own_part_name(path, history_name, ".history.jsonl");
    std::string apart = kSampleText;
    apart.replace(apart.find("\"history\": ["), std::string::npos, "\"history\": \"" + history_name + "\"\n}");
    EXPECT_EQ(read_bytes(path), apart);
    EXPECT_EQ(read_bytes(named_file(path, "history")),
              "{\"timestamp\":\"2024-03-14T18:26:53\",\"command\":\"session status\",\"summary\":\"ok\","
              "\"elapsed_ms\":12.35,\"active_hwnd\":null}\n"
              "{\"timestamp\":\"2024-03-14T18:27:00\",\"command\":\"window focus\",\"summary\":\"ok\","
              "\"elapsed_ms\":3.0,\"active_hwnd\":1234}\n");
    EXPECT_EQ(test::stored_session(path).history, sample().history);

    // Reading back and writing again gives the same bytes.
    const SessionData back = session_from_text(kSampleText);
    EXPECT_EQ(session_to_text(back), kSampleText);
    EXPECT_EQ(back.history[1].active_hwnd, 1234u);
    EXPECT_EQ(back.web_cdp_port, 9222);
}

Json big_table(char kind, int count) {
    Json table = Json::object();
    for (int i = 1; i <= count; ++i) {
        const std::string ref = "@" + std::string(1, kind) + std::to_string(i);
        table[ref] = {{"ref", ref}, {"name", std::string(150, 'n')}, {"rect", {{"x", i}, {"y", 2 * i}}}};
    }
    return table;
}

std::vector<Json> big_list(char kind, int count) {
    std::vector<Json> out;
    const Json table = big_table(kind, count);
    for (const Json& element : table) out.push_back(element);
    return out;
}

// History entries as the history file holds them, one a line.
std::string history_text(const std::vector<HistoryEntry>& entries) {
    std::string out;
    for (const Json& e : history_to_json(entries)) out += e.dump() + "\n";
    return out;
}

// A large ref table goes to a file of its own: commands that neither list nor
// resolve refs never read it, and a command that resolves one reads it then.
TEST(SessionStore, LargeRefTablesAreKeptApartAndReadOnlyWhenUsed) {
    ScratchDir dir;
    const std::string path = dir.file("session.json");
    SessionData d = sample();
    d.web_refs = big_table('w', 300);
    save_session(path, d);
    const std::string text = read_bytes(path);
    const std::string web_file = named_file(path, "web_refs");
    expect_own_part_name(path, named(path, "web_refs"), ".web_refs.json");
    EXPECT_NE(text.find("\"ref_counts\": {\n    \"web_refs\": 300\n  },\n  \"part_bytes\": {\n    \"web_refs\": " +
                        std::to_string(std::filesystem::file_size(web_file)) + "\n  }\n}"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"@e1\": {"), std::string::npos);  // a small table stays in the session file
    EXPECT_EQ(Json::parse(read_bytes(web_file)), d.web_refs);

    // A run that only reports the session counts the refs by the record, and
    // its history entry leaves the session file as it is.
    LoadedSession status_run = load_session(path);
    EXPECT_EQ(session_status(status_run)["web_ref_count"], 300);
    EXPECT_EQ(session_status(status_run)["ui_ref_count"], 1);
    EXPECT_TRUE(status_run.data.unread & kWebRefs);
    add_history(status_run, {"t", "session status", "ok", 1, std::nullopt});
    touch_and_save(status_run);
    EXPECT_EQ(read_bytes(path), text);
    EXPECT_EQ(test::stored_session(path).history.size(), 3u);
    // One that resolves a ref reads the file.
    LoadedSession click_run = load_session(path);
    EXPECT_EQ(resolve_point(click_run, "@w7", std::nullopt).y, 14);

    // A later listing that binds few refs brings the table back into the
    // session file, and the file of the old one goes.
    store_web_refs(click_run, 9222, "T", {Json{{"ref", "@w1"}}});
    EXPECT_FALSE(std::filesystem::exists(web_file));
    EXPECT_EQ(session_from_text(read_bytes(path)).web_refs, (Json{{"@w1", {{"ref", "@w1"}}}}));
    EXPECT_EQ(read_bytes(path).find("ref_counts"), std::string::npos);
    EXPECT_EQ(files_beside(path), std::vector<std::string>{named(path, "history")});
}

// A listing handed over as text is written to its file as it stands, counted
// without being read, and parsed only where the run itself uses the table.
TEST(SessionStore, RefTableBoundAsTextIsWrittenAsItStands) {
    ScratchDir dir;
    const std::string path = dir.file("session.json");
    const Json table = big_table('m', 3);
    const std::string text = to_compact(table);

    LoadedSession listing = load_session(path);
    set_ref_table_text(listing, kMobileRefs, text, 3);
    EXPECT_EQ(ref_table(listing, kMobileRefs), table);  // before the save: from the text
    set_ref_table_text(listing, kMobileRefs, text, 3);
    touch_and_save(listing);
    const std::string file = named_file(path, "mobile_refs");
    EXPECT_EQ(read_bytes(file), text);
    EXPECT_NE(read_bytes(path).find("\"mobile_refs\": 3"), std::string::npos) << read_bytes(path);
    EXPECT_EQ(ref_table(listing, kMobileRefs), table);  // after it: from the file
    EXPECT_EQ(test::stored_session(path).mobile_refs, table);

    // A later binding of a small table brings it back into the session file.
    LoadedSession later = load_session(path);
    set_mobile_refs(later, Json{{"@m1", {{"ref", "@m1"}}}});
    touch_and_save(later);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(test::stored_session(path).mobile_refs, (Json{{"@m1", {{"ref", "@m1"}}}}));
}

// An old session file with everything in it loads and works, and its next
// save moves the large parts out.
TEST(SessionStore, OldFileWithEverythingInsideMovesItsPartsOutAtTheNextSave) {
    ScratchDir dir;
    const std::string path = dir.file("session.json");
    SessionData old = sample();
    old.mobile_refs = big_table('m', 300);
    write_bytes(path, session_to_text(old));
    LoadedSession s = load_session(path);
    EXPECT_EQ(s.data.unread, 0u);
    EXPECT_EQ(session_status(s)["history_count"], 2);
    EXPECT_EQ(ref_table(s, kMobileRefs).size(), 300u);
    add_history(s, {"t", "session status", "ok", 1, std::nullopt});
    touch_and_save(s);

    const SessionData moved = session_from_text(read_bytes(path));
    EXPECT_EQ(moved.apart, kMobileRefs | kHistory);
    EXPECT_EQ(moved.apart_counts, (std::map<std::string, uint64_t>{{"mobile_refs", 300}}));
    const SessionData stored = test::stored_session(path);
    EXPECT_EQ(stored.mobile_refs, old.mobile_refs);
    ASSERT_EQ(stored.history.size(), 3u);
    EXPECT_EQ(stored.history[2].command, "session status");
}

// A session file of the build before, whose parts have fixed names and whose
// record holds no sizes, loads with them; its next binding replaces the table's
// file by one of a new name, and its history file takes the entries.
TEST(SessionStore, PartFilesOfFixedNamesFromEarlierBuildsLoad) {
    ScratchDir dir;
    const std::string path = dir.file("session.json");
    SessionData old = sample();
    old.apart = kWebRefs | kHistory;
    old.part_names = {{kWebRefs, "session.json.web_refs.json"}, {kHistory, "session.json.history.jsonl"}};
    old.apart_counts = {{"web_refs", 300}};
    write_bytes(path, session_to_text(old));
    write_bytes(path + ".web_refs.json", big_table('w', 300).dump());
    write_bytes(path + ".history.jsonl", history_text(sample().history));

    LoadedSession s = load_session(path);
    EXPECT_EQ(session_status(s)["web_ref_count"], 300);
    EXPECT_EQ(session_status(s)["history_count"], 2);
    EXPECT_EQ(resolve_point(s, "@w7", std::nullopt).y, 14);
    add_history(s, {"t", "session status", "ok", 1, std::nullopt});
    touch_and_save(s);
    EXPECT_EQ(test::stored_session(path).history.size(), 3u);
    EXPECT_EQ(named(path, "history"), "session.json.history.jsonl");

    store_web_refs(s, 9222, "T", big_list('w', 301));
    EXPECT_FALSE(std::filesystem::exists(path + ".web_refs.json"));
    expect_own_part_name(path, named(path, "web_refs"), ".web_refs.json");
    EXPECT_EQ(test::stored_session(path).web_refs.size(), 301u);
}

// The history file takes one line per command and is cut back to its newest
// entries once it has grown: every reader sees the newest 200.
TEST(SessionStore, HistoryFileGrowsByAppendsAndKeepsTheNewest) {
    ScratchDir dir;
    const std::string path = dir.file("session.json");
    save_session(path, new_session_data());
    uintmax_t largest = 0;
    std::set<std::string> names;
    for (int i = 0; i < 700; ++i) {
        LoadedSession s = load_session(path);
        add_history(s, {"2024-03-14T18:26:53", "run " + std::to_string(i), std::string(200, 's'), 1, std::nullopt});
        touch_and_save(s);
        largest = std::max(largest, std::filesystem::file_size(named_file(path, "history")));
        names.insert(named(path, "history"));
    }
    LoadedSession s = load_session(path);
    const std::vector<HistoryEntry>& h = history_of(s);
    ASSERT_EQ(h.size(), kHistoryLimit);
    EXPECT_EQ(h.front().command, "run 500");
    EXPECT_EQ(h.back().command, "run 699");
    EXPECT_LT(largest, 120u * 1024);  // cut back, not grown without end (700 entries: 200 KB)
    EXPECT_EQ(session_history(s, 1)["history"][0]["command"], "run 699");
    // Each cut wrote a new file and removed the one before.
    EXPECT_GT(names.size(), 1u);
    EXPECT_EQ(files_beside(path), std::vector<std::string>{named(path, "history")});
}

// A last history line without its end (a hand edit, a full disk) is ended
// before the next entry goes after it, whether the save only appends the
// entry or writes the session file as well.
TEST(SessionStore, HistoryLineWithoutItsEndIsEndedBeforeTheNext) {
    const std::vector<std::pair<const char*, std::function<void(LoadedSession&)>>> saves = {
        {"history only", [](LoadedSession&) {}},
        {"with a change of the record", [](LoadedSession& s) { s.data.web_visible = true; }},
    };
    for (const auto& [name, change] : saves) {
        ScratchDir dir;
        const std::string path = dir.file("session.json");
        save_session(path, sample());
        std::string text = read_bytes(named_file(path, "history"));
        text.pop_back();  // the last line's end
        write_bytes(named_file(path, "history"), text);
        LoadedSession s = load_session(path);
        change(s);
        add_history(s, {"t", "next", "ok", 1, std::nullopt});
        touch_and_save(s);
        const SessionData stored = test::stored_session(path);
        ASSERT_EQ(stored.history.size(), 3u) << name;
        EXPECT_EQ(stored.history[1], sample().history[1]) << name;
        EXPECT_EQ(stored.history[2].command, "next") << name;
    }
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

// The files beside `path` whose names begin with its name and ".unreadable_".
std::vector<std::string> kept_copies(const std::string& path) {
    const std::filesystem::path p(path);
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(p.parent_path())) {
        if (e.path().filename().string().rfind(p.filename().string() + ".unreadable_", 0) == 0)
            out.push_back(e.path().string());
    }
    return out;
}

// Each bad file gives a fresh record and is left untouched by the load; the next
// save keeps a copy of what could not be read (blank files aside) and names it.
TEST(SessionStore, BadFilesGiveAFreshRecordAndAreKeptAtTheNextSave) {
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
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& [name, bytes] = cases[i];
        std::filesystem::create_directories(dir.file(std::to_string(i)));
        const std::string path = dir.file(std::to_string(i) + "/session.json");
        write_bytes(path, bytes);
        LoadedSession s = load_session(path);
        EXPECT_TRUE(s.data.history.empty()) << name;
        EXPECT_FALSE(s.data.active_hwnd) << name;
        EXPECT_EQ(s.data.version, "1.0.0") << name;
        EXPECT_GE(s.data.updated_at, before - 1) << name;
        EXPECT_EQ(read_bytes(path), bytes) << name << ": the load must not touch the file";
        testing::internal::CaptureStderr();
        touch_and_save(s);
        const std::string warned = testing::internal::GetCapturedStderr();
        EXPECT_NO_THROW(session_from_text(read_bytes(path))) << name;

        const std::vector<std::string> copies = kept_copies(path);
        if (is_blank(bytes)) {
            EXPECT_TRUE(copies.empty()) << name;
            EXPECT_EQ(warned, "") << name;
            continue;
        }
        ASSERT_EQ(copies.size(), 1u) << name;
        EXPECT_EQ(read_bytes(copies[0]), bytes) << name;
        EXPECT_EQ(warned, "Warning: '" + path + "' could not be read; it was kept as '" + copies[0] + "'\n") << name;
        // Named once: the next save finds a good file.
        testing::internal::CaptureStderr();
        touch_and_save(s);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << name;
        EXPECT_EQ(kept_copies(path).size(), 1u) << name;
    }
}

// The content of each file in `folder` whose name begins with `prefix`.
std::map<std::string, std::string> files_of(const std::filesystem::path& folder, const std::string& prefix) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && e.is_regular_file()) out[name] = read_bytes(e.path().string());
    }
    return out;
}

// The one folder beside `path` that keeps an unreadable session file.
std::string kept_folder(const std::string& path) {
    const std::vector<std::string> kept = kept_copies(path);
    EXPECT_EQ(kept.size(), 1u);
    return kept.empty() ? std::string() : kept[0];
}

// A session file that cannot be read is kept aside at the next save together
// with the part files beside it, in a folder the warning names: nothing it
// held is lost, and once mended it loads from there whole.
TEST(SessionStore, DamagedFileIsKeptAsideWithItsParts) {
    SessionData stored = sample();
    stored.web_refs = big_table('w', 1000);
    for (int i = 0; i < 151; ++i) add_history_entry(stored, {"t", "c" + std::to_string(i), "ok", 1, std::nullopt});
    auto replace = [](std::string t, const std::string& from, const std::string& to) {
        return t.replace(t.find(from), from.size(), to);
    };
    const std::vector<std::pair<const char*, std::function<std::string(const std::string&)>>> damages = {
        {"cut short", [](const std::string& t) { return t.substr(0, t.size() / 2); }},
        {"edited by hand", [&](const std::string& t) { return replace(t, "\"version\"", "version"); }},
        {"bad ref_counts", [&](const std::string& t) { return replace(t, "\"web_refs\": 1000", "\"web_refs\": -1"); }},
    };
    for (const auto& [name, damage] : damages) {
        ScratchDir dir;
        const std::string path = dir.file("session.json");
        save_session(path, stored);
        const std::string good = read_bytes(path);
        const std::map<std::string, std::string> parts = files_of(dir.path(), "session.json.");
        ASSERT_EQ(parts.size(), 3u) << name;  // the refs, the history and the lock
        write_bytes(path, damage(good));

        LoadedSession s = load_session(path);
        add_history(s, {"t", "after", "ok", 1, std::nullopt});
        testing::internal::CaptureStderr();
        touch_and_save(s);
        const std::string warned = testing::internal::GetCapturedStderr();
        const std::string aside = kept_folder(path);
        EXPECT_EQ(warned, "Warning: '" + path + "' could not be read; it was kept with the files it names in '" +
                              aside + "'\n")
            << name;
        EXPECT_EQ(read_bytes(aside + "/session.json"), damage(good)) << name;
        for (const auto& [file, bytes] : parts) {
            if (file == "session.json.lock") continue;
            EXPECT_EQ(read_bytes(aside + "/" + file), bytes) << name << ": " << file;
            EXPECT_FALSE(std::filesystem::exists(dir.file(file))) << name << ": " << file;
        }
        // The session goes on from a fresh record with this run's entry.
        const SessionData fresh = test::stored_session(path);
        ASSERT_EQ(fresh.history.size(), 1u) << name;
        EXPECT_TRUE(fresh.web_refs.empty()) << name;
        // Mended, the kept session loads whole from where it went.
        write_bytes(aside + "/session.json", good);
        const SessionData back = test::stored_session(aside + "/session.json");
        EXPECT_EQ(back.web_refs, stored.web_refs) << name;
        EXPECT_EQ(back.history, stored.history) << name;
    }
}

// A part file that is missing or cannot be read counts as empty, with a
// warning: the session file stops naming it, and a file that is there is kept
// aside under a name of its own. Counts say what is there, at once and after.
TEST(SessionStore, PartFileThatCannotBeReadIsKeptAsideAndCountsAsEmpty) {
    struct Case {
        const char* name;
        const char* key;    // the part spoilt
        const char* count;  // its count in `session status`
        std::function<void(const std::string&)> spoil;
    };
    const std::vector<Case> cases = {
        {"cut short", "web_refs", "web_ref_count", [](const std::string& f) { std::filesystem::resize_file(f, 100); }},
        {"not JSON", "web_refs", "web_ref_count", [](const std::string& f) { write_bytes(f, "{spoilt"); }},
        {"not UTF-8", "web_refs", "web_ref_count", [](const std::string& f) { write_bytes(f, "{\"@w1\": \"\xFF\"}"); }},
        {"not an object", "web_refs", "web_ref_count", [](const std::string& f) { write_bytes(f, "[]"); }},
        {"missing", "web_refs", "web_ref_count", [](const std::string& f) { std::filesystem::remove(f); }},
        {"history missing", "history", "history_count", [](const std::string& f) { std::filesystem::remove(f); }},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string path = dir.file("session.json");
        SessionData d = sample();
        d.web_refs = big_table('w', 300);
        save_session(path, d);
        const std::string file = named_file(path, c.key);
        c.spoil(file);
        const bool missing = !std::filesystem::exists(file);
        const std::string spoilt = missing ? "" : read_bytes(file);

        LoadedSession s = load_session(path);
        testing::internal::CaptureStderr();
        EXPECT_EQ(session_status(s)[c.count], 0) << c.name;
        const std::string warned = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(std::filesystem::exists(file)) << c.name;
        if (missing) {
            EXPECT_EQ(warned, "Warning: '" + file + "' is missing; the session no longer names it\n") << c.name;
        } else {
            const std::vector<std::string> kept = kept_copies(file);
            ASSERT_EQ(kept.size(), 1u) << c.name;
            EXPECT_EQ(read_bytes(kept[0]), spoilt) << c.name;
            EXPECT_EQ(warned.rfind("Warning: '" + file + "' could not be read (", 0), 0u) << c.name << warned;
            EXPECT_TRUE(warned.ends_with("); it was kept as '" + kept[0] + "'\n")) << c.name << warned;
        }
        EXPECT_FALSE(Json::parse(read_bytes(path))[c.key].is_string()) << c.name;
        // The next run finds the session as it now is, and says nothing.
        testing::internal::CaptureStderr();
        LoadedSession next = load_session(path);
        EXPECT_EQ(session_status(next)[c.count], 0) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        EXPECT_EQ(session_status(next)["ui_ref_count"], 1) << c.name;  // the rest as it was
    }
}

// A session file copied (or renamed) keeps its refs and history: it reads the
// part files it names, writes its own at its next save, and never changes or
// removes the other session file's; kept aside when damaged, it takes copies.
TEST(SessionStore, CopiedOrRenamedSessionKeepsItsRefsAndHistory) {
    for (const bool renamed : {false, true}) {
        SCOPED_TRACE(renamed ? "renamed" : "copied");
        ScratchDir dir;
        const std::string s3 = dir.file("s3.json");
        const std::string s4 = dir.file("s4.json");
        SessionData d = sample();
        d.web_refs = big_table('w', 300);
        save_session(s3, d);
        const std::map<std::string, std::string> originals = files_of(dir.path(), "s3.json.");
        if (renamed) {
            std::filesystem::rename(s3, s4);
        } else {
            std::filesystem::copy_file(s3, s4);
        }

        LoadedSession copy = load_session(s4);
        EXPECT_EQ(session_status(copy)["web_ref_count"], 300);
        EXPECT_EQ(resolve_point(copy, "@w7", std::nullopt).y, 14);
        EXPECT_EQ(history_of(copy), d.history);
        add_history(copy, {"t", "on the copy", "ok", 1, std::nullopt});
        touch_and_save(copy);
        expect_own_part_name(s4, named(s4, "web_refs"), ".web_refs.json");
        expect_own_part_name(s4, named(s4, "history"), ".history.jsonl");
        const SessionData stored = test::stored_session(s4);
        EXPECT_EQ(stored.web_refs, d.web_refs);
        EXPECT_EQ(stored.history.size(), 3u);
        EXPECT_EQ(files_of(dir.path(), "s3.json."), originals);
        if (renamed) continue;

        // The original goes on by itself: a new binding removes its old table's
        // file, and the copy still has its own.
        LoadedSession original = load_session(s3);
        store_web_refs(original, 9222, "T", {Json{{"ref", "@w1"}}});
        EXPECT_EQ(test::stored_session(s4).web_refs, d.web_refs);
        EXPECT_EQ(test::stored_session(s3).web_refs.size(), 1u);

        // A damaged copy that names the original's files keeps copies of them.
        const std::string s5 = dir.file("s5.json");
        std::filesystem::copy_file(s3, s5);
        const std::map<std::string, std::string> before = files_of(dir.path(), "s3.json.");
        std::string text = read_bytes(s5);
        write_bytes(s5, text.replace(text.find("\"version\""), 9, "version"));
        LoadedSession damaged = load_session(s5);
        testing::internal::CaptureStderr();
        touch_and_save(damaged);
        testing::internal::GetCapturedStderr();
        const std::string aside = kept_folder(s5);
        EXPECT_EQ(read_bytes(aside + "/" + named(s3, "history")), read_bytes(named_file(s3, "history")));
        EXPECT_EQ(files_of(dir.path(), "s3.json."), before);
    }
}

// The original goes on before its copy was ever used: its saves drop the
// part files they no longer name, and being kept aside when damaged moves its
// parts, but a copy that names them still reads them where they were. (The
// history file they share takes the original's new lines until one of them
// writes a history file of its own.)
TEST(SessionStore, ACopyNotYetUsedKeepsThePartsItNames) {
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> goings_on = {
        {"new binding", [](const std::string& s3) {
             LoadedSession original = load_session(s3);
             store_web_refs(original, 9222, "T", {Json{{"ref", "@w1"}}});
         }},
        {"history cut back", [](const std::string& s3) {
             for (int round = 0; round < 2; ++round) {
                 LoadedSession original = load_session(s3);
                 for (int i = 0; i < 400; ++i) add_history(original, {"t", std::string(200, 'h'), "ok", 1, std::nullopt});
                 original.data.mobile_serial = "round " + std::to_string(round);
                 touch_and_save(original);
             }
         }},
        {"damaged", [](const std::string& s3) {
             std::string text = read_bytes(s3);
             write_bytes(s3, text.replace(text.find("\"version\""), 9, "version"));
             LoadedSession damaged = load_session(s3);
             testing::internal::CaptureStderr();
             touch_and_save(damaged);
             testing::internal::GetCapturedStderr();
         }},
    };
    for (const auto& [what, going_on] : goings_on) {
        ScratchDir dir;
        const std::string s3 = dir.file("s3.json");
        const std::string s4 = dir.file("s4.json");
        SessionData d = sample();
        d.web_refs = big_table('w', 300);
        save_session(s3, d);
        std::filesystem::copy_file(s3, s4);
        const std::string refs = read_bytes(named_file(s4, "web_refs"));
        const std::string history = read_bytes(named_file(s4, "history"));

        going_on(s3);
        const bool shared_history_grew = std::string(what) == "history cut back";
        EXPECT_EQ(read_bytes(named_file(s4, "web_refs")), refs) << what;
        EXPECT_EQ(read_bytes(named_file(s4, "history")).starts_with(history), true) << what;
        testing::internal::CaptureStderr();
        LoadedSession copy = load_session(s4);
        EXPECT_EQ(session_status(copy)["web_ref_count"], 300) << what;
        if (!shared_history_grew) {
            EXPECT_EQ(history_of(copy), d.history) << what;
        }
        EXPECT_FALSE(history_of(copy).empty()) << what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << what;
    }
}

// History entries written to the history file by a save that then fails are
// not written again by the next save of the same run.
TEST(SessionStore, AFailedSaveDoesNotAddItsHistoryTwice) {
    ScratchDir dir;
    const std::string path = dir.file("s.json");
    save_session(path, sample());
    LoadedSession s = load_session(path);
    add_history(s, {"t", "once", "ok", 1, std::nullopt});
    s.data.mobile_serial = "changed";  // a whole save, not only an added line
    const std::string in_the_way = path + ".tmp." + std::to_string(::getpid());
    std::filesystem::create_directory(in_the_way);
    EXPECT_THROW(touch_and_save(s), Error);
    std::filesystem::remove(in_the_way);
    touch_and_save(s);
    const std::vector<HistoryEntry> stored = test::stored_session(path).history;
    EXPECT_EQ(std::count_if(stored.begin(), stored.end(), [](const HistoryEntry& e) { return e.command == "once"; }), 1);
    EXPECT_EQ(test::stored_session(path).mobile_serial, "changed");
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
// leave or show a half-written file, the files a session file names are there
// with it, and the files no record names any more are gone.
TEST(SessionStore, ConcurrentSavesNeverProduceAnUnreadableFile) {
    test::EnvGuard env;
    // Memory-backed when there is such a folder: what is tested is the locking,
    // and a few hundred flushes to a disk would make the test slow.
    if (std::filesystem::is_directory("/dev/shm")) env.set("TMPDIR", "/dev/shm");
    ScratchDir dir;
    const std::string path = dir.file("session.json");
    std::vector<SessionData> records;
    for (int i = 0; i < 20; ++i) {
        SessionData d = sample();
        d.active_window_title = std::to_string(i);
        for (int k = 0; k < 10 * i; ++k) add_history_entry(d, {"t", "c", std::to_string(i), 1.0, std::nullopt});
        if (i % 2) d.ui_refs = big_table('e', 100 + i);  // kept apart
        records.push_back(std::move(d));
    }
    save_session(path, records[0]);
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 20; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                save_session(path, records[static_cast<size_t>(i)]);
                try {
                    (void)session_from_text(read_text_locked(path));
                } catch (const std::exception&) {
                    ++torn;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(torn.load(), 0);
    // The last writer's record whole, with its files and no others.
    const SessionData stored = test::stored_session(path);
    const SessionData& last = records.at(std::stoul(stored.active_window_title));
    EXPECT_EQ(stored.history, last.history);
    EXPECT_EQ(stored.ui_refs, last.ui_refs);
    std::vector<std::string> expected = {named(path, "history")};
    if (Json::parse(read_bytes(path))["ui_refs"].is_string()) expected.push_back(named(path, "ui_refs"));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_beside(path), expected);
}

// Each kind of field is taken from this run when it changed it, and kept as
// another run saved it otherwise; the history gets this run's entries appended.
TEST(SessionStore, MergeTakesWhatThisRunChangedAndKeepsTheRest) {
    using S = SessionData;
    const SessionData base = sample();
    SessionData theirs = base;  // another run changed everything meanwhile
    theirs.version = "1.0.1";
    theirs.active_hwnd = 2;
    theirs.active_window_title = "Theirs";
    theirs.ui_refs = Json{{"@e1", {{"ref", "@e1"}, {"by", "them"}}}};
    theirs.ocr_refs = Json{{"@t1", {{"ref", "@t1"}}}};
    theirs.web_refs = Json{{"@w1", {{"ref", "@w1"}}}};
    theirs.web_cdp_port = 9333;
    theirs.web_target_id = "T-theirs";
    theirs.web_visible = true;
    theirs.mobile_serial = "phone-theirs";
    theirs.mobile_refs = Json{{"@m1", {{"ref", "@m1"}}}};
    theirs.undo_stack = {};
    theirs.redo_stack = {Json{{"kind", "clipboard"}, {"before", ""}, {"after", "x"}}};
    theirs.history.push_back({"2024-03-14T18:28:00", "web open", "ok", 1.0, std::nullopt});

    struct Case {
        const char* kind;
        std::function<void(S&)> change;                 // what this run does
        std::function<void(S&, const S&)> take;         // the fields that then come from this run
        uint32_t bound = 0;                             // ref tables change by binding
    };
    const std::vector<Case> cases = {
        {"version", [](S& d) { d.version = "2.0.0"; }, [](S& o, const S& m) { o.version = m.version; }},
        {"active window (title only)", [](S& d) { d.active_window_title = "Mine"; },
         [](S& o, const S& m) {
             o.active_hwnd = m.active_hwnd;
             o.active_window_title = m.active_window_title;
         }},
        {"ui refs", [](S& d) { d.ui_refs = Json::object(); }, [](S& o, const S& m) { o.ui_refs = m.ui_refs; },
         kBoundUiRefs},
        {"ocr refs", [](S& d) { d.ocr_refs = Json{{"@t9", 1}}; }, [](S& o, const S& m) { o.ocr_refs = m.ocr_refs; },
         kBoundOcrRefs},
        {"web refs", [](S& d) { d.web_refs = Json{{"@w9", 1}}; }, [](S& o, const S& m) { o.web_refs = m.web_refs; },
         kBoundWebRefs},
        {"web target (id only)", [](S& d) { d.web_target_id = "T-mine"; },
         [](S& o, const S& m) {
             o.web_cdp_port = m.web_cdp_port;
             o.web_target_id = m.web_target_id;
         }},
        {"web visibility", [](S& d) { d.web_visible = std::nullopt; },
         [](S& o, const S& m) { o.web_visible = m.web_visible; }},
        {"mobile serial", [](S& d) { d.mobile_serial = "phone-mine"; },
         [](S& o, const S& m) { o.mobile_serial = m.mobile_serial; }},
        {"mobile refs", [](S& d) { d.mobile_refs = Json{{"@m9", 1}}; },
         [](S& o, const S& m) { o.mobile_refs = m.mobile_refs; }, kBoundMobileRefs},
        {"undo move (both stacks)",
         [](S& d) {
             d.redo_stack.push_back(d.undo_stack.back());
             d.undo_stack.pop_back();
         },
         [](S& o, const S& m) {
             o.undo_stack = m.undo_stack;
             o.redo_stack = m.redo_stack;
         }},
    };
    const HistoryEntry added{"2024-03-14T18:29:00", "ui tree", "ok", 2.0, 1234};
    for (const Case& c : cases) {
        SessionData mine = base;
        c.change(mine);
        SessionData expected = theirs;
        c.take(expected, mine);
        expected.history.push_back(added);
        EXPECT_EQ(session_to_text(merge_changes(base, mine, theirs, c.bound, {added})), session_to_text(expected))
            << c.kind;
    }

    // Nothing changed: the file's record as it is; a table changed without a
    // binding (a part read from its file, say) is not this run's change.
    EXPECT_EQ(merge_changes(base, base, theirs, 0, {}), theirs);
    SessionData read_tables = base;
    read_tables.web_refs = Json{{"@w7", 1}};
    EXPECT_EQ(merge_changes(base, read_tables, theirs, 0, {}), theirs);
    // A binding to the same content as before still wins over a later one of another run.
    SessionData rebound = merge_changes(base, base, theirs, kBoundUiRefs | kBoundActiveWindow, {});
    EXPECT_EQ(rebound.ui_refs, base.ui_refs);
    EXPECT_EQ(rebound.active_window_title, "Notepad");
    EXPECT_EQ(rebound.ocr_refs, theirs.ocr_refs);
    // The history keeps its newest entries.
    SessionData full = theirs;
    full.history.assign(kHistoryLimit, HistoryEntry{"t", "c", "ok", 1.0, std::nullopt});
    const SessionData trimmed = merge_changes(base, base, full, 0, {added, added});
    ASSERT_EQ(trimmed.history.size(), kHistoryLimit);
    EXPECT_EQ(trimmed.history.back(), added);
    EXPECT_EQ(trimmed.history[kHistoryLimit - 3].command, "c");
}

// Two runs that loaded the same file and save in turn: neither loses what the other did.
TEST(SessionStore, OverlappingRunsKeepEachOthersChanges) {
    ScratchDir dir;
    const std::string path = dir.file("session.json");
    save_session(path, sample());
    LoadedSession a = load_session(path);
    LoadedSession b = load_session(path);

    add_history(a, {"t1", "ui tree", "ok", 1.0, 7});
    add_history(b, {"t2", "web show", "ok", 1.0, std::nullopt});
    b.data.web_visible = true;  // set directly, as the browser commands do
    touch_and_save(b);
    store_ui_refs(a, 7, {Json{{"ref", "@e5"}}}, "A's window");

    const SessionData on_disk = test::stored_session(path);
    ASSERT_EQ(on_disk.history.size(), 4u);
    EXPECT_EQ(on_disk.history[2].command, "web show");
    EXPECT_EQ(on_disk.history[3].command, "ui tree");
    EXPECT_EQ(on_disk.ui_refs, (Json{{"@e5", {{"ref", "@e5"}}}}));
    EXPECT_EQ(on_disk.active_hwnd, 7u);
    EXPECT_EQ(on_disk.web_visible, true);
    history_of(a);
    EXPECT_EQ(a.data, on_disk);  // the run goes on with what it wrote
}

}  // namespace
}  // namespace tovak::session
