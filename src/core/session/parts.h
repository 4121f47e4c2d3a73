#pragma once
// The part files of a session file (the session module's own header): their
// names, their reading and writing, and what becomes of them when the session
// file or one of them is damaged.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/files.h"
#include "core/session/session.h"

namespace tovak::session::parts {

struct TablePart {
    Part part;
    const char* key;
};
inline constexpr TablePart kTables[] = {
    {kUiRefs, "ui_refs"}, {kOcrRefs, "ocr_refs"}, {kWebRefs, "web_refs"}, {kMobileRefs, "mobile_refs"}};

// "ui_refs" ... "mobile_refs", "history".
const char* key_of(Part part);
// The member of the record that holds a ref table.
Json& table_slot(const SessionData& d, Part table);

// Whether a session file may name `name` as the file of `part`: a plain file
// name (no folder, no stream) that ends as that part's files do.
bool is_part_name(std::string_view name, Part part);
// Whether `name` is a part file of the session file at `session_path` (of
// this build, or of the fixed name earlier builds gave it): those, and only
// those, its saves remove once it no longer names them.
bool is_own(const std::string& session_path, std::string_view name);
// Whether the record names a file called `name` as one of its parts.
bool names(const SessionData& d, std::string_view name);
// The names of the part files a record names.
using Named = std::vector<std::string>;
Named named_files(const SessionData& d);

// ---- History lines (store.cpp) ----
std::string history_lines(const std::vector<HistoryEntry>& entries);
// The newest kHistoryLimit entries; lines that hold no entry are passed over.
std::vector<HistoryEntry> history_from_lines(std::string_view text);
// The record a session file's text holds, when it is one.
std::optional<SessionData> record_of(const std::optional<std::string>& text);

// ---- Reading (parts.cpp) ----

// The part as the session file names it now, read under its shared lock; a
// part that is missing or cannot be read is dropped (see ref_table).
Json read_table(const std::string& session_path, Part table);
std::vector<HistoryEntry> read_history(const std::string& session_path);
// The ref tables kept apart whose files do not look whole: missing, or of
// another size than the record wrote down.
uint32_t unsure_tables(const std::string& session_path, const SessionData& d);

// ---- Writing, under the session file's exclusive lock (parts.cpp) ----

// Writes the parts of `d` that need a file of their own (new ones, and copies
// of those another session file's name, see part_path), each under a new
// name, before the session file that names them: a run killed on the way
// leaves the session file as it was, naming whole files. `added`: history
// entries for a history kept apart (appended to its file). Parts that cannot
// be written apart stay in the session file. The files of this session that
// the record the file held named (`before`) and `d` no longer names are noted
// in the lock, for update_file to remove once `d` is written. `d` then tells
// how the file keeps each part; the parts it holds in memory stay there.
// True when `added` went into the history file the session file names now,
// where it stays whether or not the save then succeeds.
bool write(const std::string& session_path, SessionData& d, const Named& before,
           const std::vector<HistoryEntry>& added, const win32::FileLock& lock);
// For update_file: whether a file the lock lists may go, given the part files
// the session file names now (nothing when it cannot be read; read at each
// call): a part file of this session that neither it nor another file of the
// folder names (a copy of the session file, whatever its name, reads the parts
// it names until its own next save), or a temporary file of one.
std::function<bool(const std::string&)> removable(const std::string& session_path, const std::optional<Named>& now);
// Keeps an unreadable session file aside, with the part files beside it: the
// file and its parts (copies of those a copy of it names) move into a new folder named as keep_unreadable_copy
// names a copy (part files of other session files that its text names are
// copied there), so that nothing of it is lost and it can be loaded again from
// there once mended; without part files, a copy beside it as keep_unreadable
// makes. Where the session file's folder takes no new file, all of it is
// copied to the storage root instead. Warns naming where it went.
void keep_damaged(const std::string& session_path, const std::string& content);

// Appends this run's history entries to the history file the session file
// names now, under its shared lock. False when it keeps no history file of
// its own that exists (a full save is then needed); other failures throw.
bool append_history(const std::string& session_path, const std::vector<HistoryEntry>& entries);
// Whether the history file the record names has grown past its bound (the
// next save cuts it back).
bool history_too_long(const std::string& session_path, const SessionData& d);

}  // namespace tovak::session::parts
