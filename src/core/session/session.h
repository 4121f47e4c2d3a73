#pragma once
// The session file: what one command leaves for the next (active window, refs,
// browser and phone connection, undo/redo stacks, history).
#include <cstdint>
#include <functional>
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

// Fields in file order.
struct SessionData {
    std::string version = "1.0.0";
    double updated_at = 0;  // Unix seconds, 100 ns steps
    std::optional<uint64_t> active_hwnd;
    std::string active_window_title;
    Json ui_refs = Json::object();   // "@eN" -> element object
    Json ocr_refs = Json::object();  // "@tN" -> line object
    Json web_refs = Json::object();  // "@wN" -> page element object
    std::optional<uint16_t> web_cdp_port;
    std::optional<std::string> web_target_id;
    std::optional<bool> web_visible;
    std::optional<std::string> mobile_serial;
    Json mobile_refs = Json::object();  // "@mN" -> phone element object
    std::vector<Json> undo_stack;
    std::vector<Json> redo_stack;
    std::vector<HistoryEntry> history;  // oldest first
    bool operator==(const SessionData&) const = default;
};

// What a run set through the operations of this module even when the value
// stayed the same: a later binding wins over one saved meanwhile by another run.
enum Bound : uint32_t {
    kBoundActiveWindow = 1u << 0,
    kBoundUiRefs = 1u << 1,
    kBoundOcrRefs = 1u << 2,
    kBoundWebRefs = 1u << 3,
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
};

// ---- The file (store.cpp) ----

// The per-user folder ".quillon" in the profile folder ("." standing in for a
// profile folder that cannot be found). Not created here.
std::string default_folder();

// The path (`--session`, else QUILLON_SESSION trimmed, else .quillon/session.json in
// the profile folder) and its record. Never fails: a missing file is created with a
// fresh record at once (unless another run creates it first); an unreadable or
// invalid one gives a fresh record, and the next save keeps a copy of it.
LoadedSession load_session(const std::optional<std::string>& session_path);
// The session file path as load_session chooses it (creates the default folder).
std::string session_file_path(const std::optional<std::string>& session_path);
SessionData load_session_file(const std::string& path);
// Version "1.0.0", `updated_at` now, everything else empty or absent.
SessionData new_session_data();
// Replaces the file with exactly this record, whole. Throws tovak::Error: the
// folder creation's error, or "Failed to open JSON file '{}'" over the system's.
void save_session(const std::string& path, const SessionData& data);
// Stamps `updated_at` with the current time.
void stamp(SessionData& data);

// The record the file holds now with this run's changes applied, one kind of
// field at a time: the active window, each ref table, the browser connection
// (port and target together), the browser's visibility, the phone serial and
// the undo/redo stacks are taken from `mine` when this run changed them (they
// differ from `base`, or `bound` names them), else kept from `theirs`; the
// version likewise; `added` is appended to the history, which keeps its newest
// kHistoryLimit entries.
SessionData merge_changes(const SessionData& base, const SessionData& mine, SessionData theirs, uint32_t bound,
                          const std::vector<HistoryEntry>& added);
// Saves this run's changes. Under the file's exclusive lock: reads the record
// the file holds now (a file that cannot be read is kept beside it first and
// named on standard error), applies the changes (merge_changes), lets `edit`
// change the result (returning false leaves a readable file as it is), stamps it and
// writes it whole, then runs `after_write` with the lock still held. The
// session then holds the record written. Errors as save_session's, and that of
// keep_unreadable_copy; `edit`'s own are thrown unchanged.
void save_changes(LoadedSession& session, const std::function<bool(SessionData&)>& edit = {},
                  const std::function<void()>& after_write = {});
// Stamps and saves this run's changes (save_changes).
void touch_and_save(LoadedSession& session);
// The whole content of a UTF-8 text file, read under its shared lock.
std::string read_text_locked(const std::string& path);
// Replaces a state file whole under its exclusive lock. Present content that is
// not empty and that `readable` refuses is kept beside it first and named on
// standard error. Errors as save_session's for `path`.
void replace_state_file(const std::string& path, const std::string& text,
                        const std::function<bool(std::string_view)>& readable);

// The exact file text: two-space indented JSON in field order, no final newline.
std::string session_to_text(const SessionData& data);
// The strict reader; throws tovak::Error on anything the file may not hold.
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
// Memory only; handle 0 clears `active_hwnd` (the title is set in both cases).
void set_active_window(LoadedSession& session, uint64_t window, const std::string& title);
// The stored element of "@eN", "@tN" or "@wN" ("@" added when missing); UI, then OCR,
// then web. "Reference '{}' not found in current session. ..."
Json lookup_ref(const LoadedSession& session, const std::string& name);

struct ResolvedPoint {
    int32_t x = 0;
    int32_t y = 0;
    std::optional<Json> ref;  // the stored element when the target was a ref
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

// Restores the "before" (or "after") state of an undo entry; never fails.
void apply_undo_entry(const Json& entry, bool restore_before);
// Move the top entry of the file's stack under its lock, write the file, then
// restore the entry's state: overlapping runs never apply one entry twice. A
// failed save applies nothing and leaves both stacks as they were.
Json undo(LoadedSession& session);
Json redo(LoadedSession& session);

Json session_status(const LoadedSession& session);
Json clear_session(LoadedSession& session);
// `session history`: the newest `limit` entries, newest first, as `count` and `history`.
Json session_history(const LoadedSession& session, uint64_t limit);
// `session path`: the session file path as display text.
Json session_path_result(const LoadedSession& session);

}  // namespace tovak::session
