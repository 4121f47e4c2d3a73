#pragma once
// The session file: what one command leaves for the next (active window, refs,
// browser and phone connection, undo/redo stacks, history).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace tovak::session {

struct HistoryEntry {
    std::string timestamp;  // local "%Y-%m-%dT%H:%M:%S"
    std::string command;    // at most the first two command words
    std::string summary;
    double elapsed_ms = 0;  // rounded to two decimals
    std::optional<uint64_t> active_hwnd;
    bool operator==(const HistoryEntry&) const = default;
};

// The parts of the record that grow with the work: the ref tables and the
// history. Each may be kept in a file of its own beside the session file,
// which then holds that file's name in the part's place: a command that does
// not use a part never reads it. A ref table's file is written once and never
// changed: a new table goes to a file of a new name, the session file is
// switched to it, and only then is the old one removed. The history file
// grows by whole lines until it is cut back into a new file the same way.
enum Part : uint32_t {
    kUiRefs = 1u << 0,
    kOcrRefs = 1u << 1,
    kWebRefs = 1u << 2,
    kMobileRefs = 1u << 3,
    kHistory = 1u << 4,
};
constexpr uint32_t kRefTables = kUiRefs | kOcrRefs | kWebRefs | kMobileRefs;

// Fields in file order.
struct SessionData {
    std::string version = "1.0.0";
    double updated_at = 0;  // Unix seconds, 100 ns steps
    std::optional<uint64_t> active_hwnd;
    std::string active_window_title;
    // The parts are read from their files the first time they are used
    // (ref_table, history_of), also through a const session: that reading
    // changes nothing the run can see, hence `mutable`. Until then a part kept
    // apart is empty here and named in `unread`.
    mutable Json ui_refs = Json::object();   // "@eN" -> element object
    mutable Json ocr_refs = Json::object();  // "@tN" -> line object
    mutable Json web_refs = Json::object();  // "@wN" -> page element object
    std::optional<uint16_t> web_cdp_port;
    std::optional<std::string> web_target_id;
    std::optional<bool> web_visible;
    std::optional<std::string> mobile_serial;
    mutable Json mobile_refs = Json::object();  // "@mN" -> phone element object
    std::vector<Json> undo_stack;
    std::vector<Json> redo_stack;
    mutable std::vector<HistoryEntry> history;  // oldest first
    // Parts the file keeps apart (Part flags), those of them not read yet, the
    // name of each one's file (by Part), and the number of refs and bytes of
    // each ref table kept apart (by its key, "web_refs").
    uint32_t apart = 0;
    mutable uint32_t unread = 0;
    std::map<uint32_t, std::string> part_names;
    std::map<std::string, uint64_t> apart_counts;
    std::map<std::string, uint64_t> apart_bytes;
    // Ref tables bound as their compact JSON text (set_ref_table_text), by
    // Part: written to their files as they stand, parsed only when used.
    // Shared: the record is copied while it is saved.
    mutable std::map<uint32_t, std::shared_ptr<const std::string>> table_texts;
    bool operator==(const SessionData&) const = default;
};

// What a run set through the operations of this module even when the value
// stayed the same: a later binding wins over one saved meanwhile by another
// run. A ref table counts as changed by a run only when it was bound.
enum Bound : uint32_t {
    kBoundActiveWindow = 1u << 0,
    kBoundUiRefs = 1u << 1,
    kBoundOcrRefs = 1u << 2,
    kBoundWebRefs = 1u << 3,
    kBoundMobileRefs = 1u << 4,
};

// The session of one run and the path it is saved to.
struct LoadedSession {
    SessionData data;
    std::string path;
    // The record as the file held it when this run last read or wrote it. A
    // save applies only what the run changed since (see save_changes), so runs
    // that overlap keep each other's changes.
    SessionData base = {};
    // History entries of this run that are not saved yet.
    std::vector<HistoryEntry> unsaved_history = {};
    uint32_t bound = 0;  // Bound flags since the last save
    // Ref tables kept apart whose files did not look whole when the session
    // was loaded (missing, or not of the size written): counted by reading them.
    uint32_t unsure = 0;
};

// ---- The file (store.cpp) ----

// The per-user folder ".quillon" in the profile folder ("." standing in for a
// profile folder that cannot be found). Not created here.
std::string default_folder();

// The path (`--session`, else QUILLON_SESSION trimmed, else .quillon/session.json in
// the profile folder) and its record, without the parts kept apart. Never fails: a
// missing file is created with a fresh record at once (unless another run creates
// it first); an unreadable or invalid one gives a fresh record, and the next save
// keeps it aside with the files it names.
LoadedSession load_session(const std::optional<std::string>& session_path);
// The path of the part file `name` (as the session file names it): beside the
// session file. This session's own part files are named "{session file
// name}.{16 hex digits}" followed by ".ui_refs.json", ".ocr_refs.json",
// ".web_refs.json", ".mobile_refs.json" or ".history.jsonl" (one compact
// history entry a line, oldest first); a copied session file names those of
// the file it was copied from until its next save makes its own.
std::string part_path(const std::string& session_path, const std::string& name);
// A ref table (kUiRefs ... kMobileRefs) of the session, read from its file the
// first time it is asked for. A part file that is missing or cannot be read
// counts as empty: the session file stops naming it, it is kept aside (moved to
// a name of its own) and a warning names both.
const Json& ref_table(const LoadedSession& session, Part table);
// The history of the session with this run's entries, oldest first, the newest
// kHistoryLimit of them; read from its file the first time it is asked for.
const std::vector<HistoryEntry>& history_of(const LoadedSession& session);
// The session file path as load_session chooses it (creates the default folder).
std::string session_file_path(const std::optional<std::string>& session_path);
SessionData load_session_file(const std::string& path);
// Version "1.0.0", `updated_at` now, everything else empty or absent.
SessionData new_session_data();
// Replaces the record with exactly this one, whole, its large parts in files of
// their own; a file that cannot be read is kept aside first with the files it
// names. Throws tovak::Error: the folder creation's error, "Failed to open
// JSON file '{}'" over the system's, or the error of the file that failed.
void save_session(const std::string& path, const SessionData& data);
// Stamps `updated_at` with the current time.
void stamp(SessionData& data);

// The record the file holds now with this run's changes applied, one kind of
// field at a time: the active window, the browser connection (port and target
// together), the browser's visibility, the phone serial and the undo/redo
// stacks are taken from `mine` when this run changed them (they differ from
// `base`, or `bound` names them), else kept from `theirs`; the version
// likewise; each ref table is taken from `mine` when `bound` names it; `added`
// is appended to a history the file holds itself (one kept apart gets it when
// written), which keeps its newest kHistoryLimit entries.
SessionData merge_changes(const SessionData& base, const SessionData& mine, SessionData theirs, uint32_t bound,
                          const std::vector<HistoryEntry>& added);
// Saves this run's changes. Under the file's exclusive lock: reads the record
// the file holds now (a file that cannot be read is kept aside first, with the
// part files it named, and named on standard error), applies the changes
// (merge_changes), lets `edit`
// change the result (returning false leaves a readable file as it is), stamps it and
// writes it, then runs `after_write` with the lock still held. The session then
// holds the record written. Errors as save_session's, and that of
// keep_unreadable_copy; `edit`'s own are thrown unchanged.
void save_changes(LoadedSession& session, const std::function<bool(SessionData&)>& edit = {},
                  const std::function<void()>& after_write = {});
// Saves this run's changes (save_changes, which stamps). When the run changed
// nothing but the history, and the history is kept apart, its new entries are
// only appended to the history file: the session file is left as it is.
void touch_and_save(LoadedSession& session);
// The whole content of a UTF-8 text file, read under its shared lock.
std::string read_text_locked(const std::string& path);
// Replaces a state file whole under its exclusive lock. Present content that is
// not empty and that `readable` refuses is kept beside it first and named on
// standard error. Errors as save_session's for `path`.
void replace_state_file(const std::string& path, const std::string& text,
                        const std::function<bool(std::string_view)>& readable);

// The exact file text: two-space indented JSON in field order, no final newline.
// A part kept apart (`apart`) is written as the name of its file, and the
// numbers of refs and of bytes of the tables kept apart follow as "ref_counts"
// and "part_bytes".
std::string session_to_text(const SessionData& data);
// The strict reader; throws tovak::Error on anything the file may not hold. A
// part may be the name of a file beside the session file (a plain name ending
// as the part's files do, see part_path), and no other name.
SessionData session_from_text(std::string_view text);

// ---- Refs and the active window (refs.cpp) ----

// Each binding replaces the whole table of its kind with the elements that are
// non-empty objects with a string "ref", then stamps and saves (save errors thrown).
void store_ui_refs(LoadedSession& session, uint64_t window, const std::vector<Json>& elements,
                   const std::string& window_title);
void store_ocr_refs(LoadedSession& session, std::optional<uint64_t> window, const std::vector<Json>& lines,
                    const std::string& window_title);
void store_web_refs(LoadedSession& session, uint16_t cdp_port, const std::string& target_id,
                    const std::vector<Json>& elements);
// Memory only: the phone's refs (a map from "@mN" to the element) replace the
// table; the caller saves.
void set_mobile_refs(LoadedSession& session, Json refs);
// Memory only, as a binding: the table becomes `text`, the compact JSON of an
// object of `count` refs, which the save writes to the table's own file as it
// stands (a large listing is then neither copied nor converted again). The
// text is parsed only if the run uses the table.
void set_ref_table_text(LoadedSession& session, Part table, std::string text, uint64_t count);
// Memory only; handle 0 clears `active_hwnd` (the title is set in both cases).
void set_active_window(LoadedSession& session, uint64_t window, const std::string& title);
// The stored element of "@eN", "@tN" or "@wN" ("@" added when missing); UI, then OCR,
// then web. "Reference '{}' not found in current session. ..."
Json lookup_ref(const LoadedSession& session, const std::string& name);

struct ResolvedPoint {
    int32_t x = 0;
    int32_t y = 0;
    std::optional<Json> ref;  // the stored element when the target was a ref
    bool web = false;         // that element is a page element (`web_refs`): its point is the page's on the screen
};
// A ref ("@e3", "e3"), "x,y", or x with `y`, to a screen point.
ResolvedPoint resolve_point(const LoadedSession& session, const std::string& target, std::optional<int32_t> y);
// A coordinate text: a decimal float (or inf/nan), truncated and clamped to 32 bits.
// Throws "invalid float literal" or "cannot parse float from empty string".
int32_t parse_coordinate(std::string_view text);

// ---- History, undo and redo, session commands (history.cpp) ----

constexpr size_t kHistoryLimit = 200;
// Appends the entry and keeps the newest kHistoryLimit entries.
void add_history_entry(SessionData& data, HistoryEntry entry);
// The same for a run's session; the next save adds it to the file's history.
void add_history(LoadedSession& session, HistoryEntry entry);
Json history_to_json(const std::vector<HistoryEntry>& entries);

// What applying an undo entry may change: the live desktop and system, or a
// stand-in that records the calls.
class UndoEffects {
public:
    virtual ~UndoEffects() = default;
    virtual void env_set(const std::string& name, const std::string& value, bool machine) = 0;
    virtual void clipboard_set(const std::string& text) = 0;
    virtual void clipboard_clear() = 0;
    virtual void focus_window(uint64_t hwnd) = 0;
    virtual void set_window_state(uint64_t hwnd, const std::string& state) = 0;
    virtual void set_window_geometry(uint64_t hwnd, std::optional<int32_t> x, std::optional<int32_t> y,
                                     std::optional<int32_t> width, std::optional<int32_t> height) = 0;
};
UndoEffects& live_undo_effects();

// Restores the "before" (or "after") state of an undo entry. Every call of the
// entry is made; the first one's error, when one failed, is returned. An entry
// of a form or kind this program does not restore changes nothing.
std::optional<std::string> apply_undo_entry(const Json& entry, bool restore_before,
                                            UndoEffects& effects = live_undo_effects());
// Move the top entry of the file's stack under its lock, write the file, then
// restore the entry's state: overlapping runs never apply one entry twice. A
// failed save applies nothing and leaves both stacks as they were; a restore
// that failed fails the command, the entry moved all the same.
Json undo(LoadedSession& session);
Json redo(LoadedSession& session);

Json session_status(const LoadedSession& session);
// The session's time stamp: `updated_at`, or the time the history kept apart
// last got an entry when that is later (adding one leaves the session file as it is).
double last_change(const LoadedSession& session);
Json clear_session(LoadedSession& session);
// `session history`: the newest `limit` entries, newest first, as `count` and `history`.
Json session_history(const LoadedSession& session, uint64_t limit);
// `session path`: the session file path as display text.
Json session_path_result(const LoadedSession& session);

}  // namespace tovak::session
