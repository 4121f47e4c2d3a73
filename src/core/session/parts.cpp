// The part files of a session file.
#include "core/session/parts.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <set>
#include <system_error>

#include "backend/std_stream.h"
#include "core/action_log/action_log.h"
#include "support/error.h"
#include "support/json_strict.h"
#include "support/paths.h"
#include "support/time.h"
#include "support/unicode.h"

namespace tovak::session::parts {

namespace {

// A ref table this large (as compact JSON) is kept in a file of its own.
constexpr size_t kApartBytes = 16 * 1024;
// Past this size the history file is cut back to its newest kHistoryLimit
// entries (about 170 bytes each), so that it is rewritten once in a few
// hundred commands.
constexpr uintmax_t kHistoryTrimBytes = 96 * 1024;
// The generation in a part file's name: hexadecimal digits, always this many.
constexpr size_t kGenerationDigits = 16;

const char* suffix_of(Part part) {
    switch (part) {
        case kUiRefs: return ".ui_refs.json";
        case kOcrRefs: return ".ocr_refs.json";
        case kWebRefs: return ".web_refs.json";
        case kMobileRefs: return ".mobile_refs.json";
        default: return ".history.jsonl";
    }
}

constexpr Part kAllParts[] = {kUiRefs, kOcrRefs, kWebRefs, kMobileRefs, kHistory};

std::string file_name(const std::string& path) { return path_text(to_path(path).filename()); }

std::string shown(const std::string& path) { return "'" + utf8_lossy(path) + "'"; }

bool is_generation(std::string_view s) {
    if (s.size() != kGenerationDigits) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The part whose file `name` is, when it is a part file of this session.
std::optional<Part> own_part(const std::string& session_path, std::string_view name) {
    for (Part p : kAllParts) {
        const std::string_view suffix = suffix_of(p);
        if (!is_part_name(name, p)) continue;
        const std::string base = file_name(session_path);
        const std::string_view stem = name.substr(0, name.size() - suffix.size());
        if (stem == base) return p;  // the fixed name of earlier builds
        if (stem.size() == base.size() + 1 + kGenerationDigits && stem.substr(0, base.size()) == base &&
            stem[base.size()] == '.' && is_generation(stem.substr(base.size() + 1)))
            return p;
    }
    return std::nullopt;
}

// A name for a new part file of this session that no file has: the
// generation is the time in 100 ns steps, made larger while the name is taken.
std::string new_name(const std::string& session_path, Part part) {
    const Timestamp now = now_timestamp();
    uint64_t generation = now.seconds < 0 ? 0 : static_cast<uint64_t>(now.seconds) * 10000000u + now.nanos / 100;
    const std::string base = file_name(session_path);
    for (;; ++generation) {
        char digits[kGenerationDigits + 1];
        std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(generation));
        const std::string name = base + "." + digits + suffix_of(part);
        std::error_code ec;
        // A name that cannot be looked at is taken as free: its write then fails and says why.
        if (!fs::exists(fs::symlink_status(to_path(part_path(session_path, name)), ec))) return name;
    }
}

std::optional<std::string> read_if_exists_quietly(const std::string& path) {
    try {
        return win32::read_file_if_exists(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

uintmax_t size_of_file(const std::string& path) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(to_path(path), ec);
    return ec ? 0 : size;
}

Json table_from_text(std::string_view text) {
    if (!is_valid_utf8(text)) throw Error("stream did not contain valid UTF-8");
    Json table = parse_json_strict(text);
    if (!table.is_object()) throw Error("not a JSON object");
    return table;
}

void forget_part(SessionData& d, Part part) {
    d.apart &= ~part;
    d.unread &= ~part;
    d.part_names.erase(part);
    d.apart_counts.erase(key_of(part));
    d.apart_bytes.erase(key_of(part));
    if (part == kHistory) {
        d.history.clear();
    } else {
        table_slot(d, part) = Json::object();
    }
}

// What became of a part file that the session file named and that could not
// be used; `problem` is empty for a missing one.
void warn_part_lost(const std::string& file, const std::string& problem, const std::string& kept_as) {
    if (problem.empty()) {
        win32::warn(shown(file) + " is missing; the session no longer names it");
    } else if (kept_as.empty()) {
        win32::warn(shown(file) + " could not be read (" + problem + "); the session no longer names it");
    } else {
        win32::warn(shown(file) + " could not be read (" + problem + "); it was kept as " + shown(kept_as));
    }
}

// Under the session file's exclusive lock: when the session file still names
// `name` as the file of `part`, it stops naming it (the part counts as empty),
// and a file of this session is moved aside; one of another session file is
// left as it is. `problem` is empty for a missing file.
void drop_damaged(const std::string& session_path, Part part, const std::string& name, const std::string& problem) {
    std::optional<Named> now;
    win32::FileUpdate update;
    update.change = [&](const std::optional<std::string>& present,
                        const win32::FileLock&) -> std::optional<std::string> {
        std::optional<SessionData> record = record_of(present);
        if (record) now = named_files(*record);
        if (!record || !(record->apart & part) || record->part_names.at(part) != name) return std::nullopt;
        forget_part(*record, part);
        stamp(*record);
        now = named_files(*record);
        return session_to_text(*record);
    };
    update.written = [&] {
        const std::string file = part_path(session_path, name);
        std::string kept_as;
        if (!problem.empty() && is_own(session_path, name)) {
            const std::string aside = win32::unreadable_name(file);
            std::error_code ec;
            fs::rename(to_path(file), to_path(aside), ec);
            if (!ec) kept_as = aside;
        }
        warn_part_lost(file, problem, kept_as);
    };
    update.removable = removable(session_path, now);
    update.read_context = "Failed to open JSON file " + shown(session_path);
    try {
        win32::update_file(session_path, update);
    } catch (const std::exception& e) {
        win32::warn(shown(part_path(session_path, name)) + " could not be used, and the session file not changed: " +
             e.what());
    }
}

// Reads a part that the session file names now, under its shared lock, with
// `parse` (which throws on content it cannot use). A part that is missing or
// cannot be parsed is dropped, and the reading tried again with the record
// the session file then holds; one that cannot be read at all (no access)
// counts as nothing this time and is left named.
template <class T, class Inline, class Parse>
T read_part(const std::string& session_path, Part part, Inline&& in_record, Parse&& parse) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string damaged;
        std::string problem;
        {
            const win32::FileLock lock(session_path, win32::FileLock::Mode::shared);
            const std::optional<SessionData> now = record_of(read_if_exists_quietly(session_path));
            if (!now) return T{};
            if (!(now->apart & part)) return in_record(*now);
            damaged = now->part_names.at(part);
            const std::string file = part_path(session_path, damaged);
            std::optional<std::string> text;
            try {
                text = win32::read_file_if_exists(file);
            } catch (const std::exception& e) {
                win32::warn(shown(file) + " could not be read: " + e.what());
                return T{};
            }
            if (text) {
                try {
                    return parse(*text);
                } catch (const std::bad_alloc&) {
                    throw;  // a whole file this machine cannot hold now is no damaged one
                } catch (const std::exception& e) {
                    problem = e.what();
                }
            }
        }
        drop_damaged(session_path, part, damaged, problem);
    }
    return T{};
}

// This session's copy of a part file of another session file (a copied
// session file names those until its first save): the content, or nothing
// with a warning when it is missing or cannot be used.
template <class Check>
std::optional<std::string> copy_source(const std::string& file, Check&& check) {
    std::string problem;
    try {
        std::optional<std::string> text = win32::read_file_if_exists(file);
        if (!text) {
            warn_part_lost(file, "", "");
            return std::nullopt;
        }
        check(*text);
        return text;
    } catch (const std::exception& e) {
        problem = e.what();
    }
    warn_part_lost(file, problem, "");
    return std::nullopt;
}

// Writes `text` as a new part file of `part`; false when it cannot be written.
bool write_new(const std::string& session_path, SessionData& d, Part part, std::string_view text,
               const win32::FileLock& lock) {
    const std::string name = new_name(session_path, part);
    if (!is_part_name(name, part)) return false;  // a session file name no reader would take back
    const std::string file = part_path(session_path, name);
    lock.note(file);
    if (win32::try_replace_file(file, text, &lock).failed != win32::ReplaceStep::done) return false;
    d.apart |= part;
    d.part_names[part] = name;
    if (part != kHistory) d.apart_bytes[key_of(part)] = text.size();
    return true;
}

void write_table(const std::string& session_path, SessionData& d, const TablePart& t, const win32::FileLock& lock) {
    Json& slot = table_slot(d, t.part);
    if (auto bound = d.table_texts.find(t.part); bound != d.table_texts.end()) {
        const std::shared_ptr<const std::string> text = bound->second;
        d.table_texts.erase(bound);
        if (write_new(session_path, d, t.part, *text, lock)) {
            d.unread |= t.part;  // read back from its file if the run uses it
            return;
        }
        slot = parse_json_strict(*text);
        d.unread &= ~t.part;
    } else if ((d.unread & t.part) && (d.apart & t.part)) {
        const std::string& name = d.part_names.at(t.part);
        if (is_own(session_path, name)) return;  // kept as it is
        // Another session file's: this session writes its own copy.
        Json table;
        const std::optional<std::string> text =
            copy_source(part_path(session_path, name), [&](const std::string& s) { table = table_from_text(s); });
        if (!text) {
            forget_part(d, t.part);
            return;
        }
        if (write_new(session_path, d, t.part, *text, lock)) {
            d.apart_counts[t.key] = table.size();
            return;
        }
        slot = std::move(table);
        d.unread &= ~t.part;
    }
    const std::string text = to_compact(slot);
    if (text.size() >= kApartBytes && write_new(session_path, d, t.part, text, lock)) {
        d.apart_counts[t.key] = slot.size();
        return;
    }
    d.apart &= ~t.part;
    d.part_names.erase(t.part);
    d.apart_counts.erase(t.key);
    d.apart_bytes.erase(t.key);
}

// The history: appended to its own file while that stays short; otherwise
// (too long, in the session file, or another session file's) written whole
// to a new file of this session, or kept in the session file when none can be
// written.
bool write_history(const std::string& session_path, SessionData& d, const std::vector<HistoryEntry>& added,
                   const win32::FileLock& lock) {
    SessionData whole;  // the history written whole to a new file
    bool in_file = false;  // `added` is in the file the session file names now
    if (d.apart & kHistory) {
        const std::string name = d.part_names.at(kHistory);
        const std::string file = part_path(session_path, name);
        if (is_own(session_path, name)) {
            std::optional<bool> appended;  // false: no file has the name; none: it takes no lines
            try {
                appended = added.empty() ? fs::exists(to_path(file)) : win32::append_lines(file, history_lines(added));
            } catch (const std::exception&) {
            }
            if (appended == true && size_of_file(file) <= kHistoryTrimBytes) {
                if (!(d.unread & kHistory))
                    for (const HistoryEntry& e : added) add_history_entry(d, e);
                return !added.empty();
            }
            if (appended == false) {
                warn_part_lost(file, "", "");
            } else {
                // Too long, or it takes no lines (no access, say): all of it
                // moves to a new file. One that cannot even be read fails the
                // save rather than being left behind.
                whole.history = history_from_lines(win32::read_file_if_exists(file).value_or(""));
            }
            in_file = appended == true && !added.empty();
            if (appended != true)
                for (const HistoryEntry& e : added) add_history_entry(whole, e);
        } else {
            // Another session file's: this session writes its own copy.
            whole.history = history_from_lines(copy_source(file, [](const std::string&) {}).value_or(""));
            for (const HistoryEntry& e : added) add_history_entry(whole, e);
        }
    } else {
        whole.history = d.history;  // the record's own, with this run's entries (merge_changes)
    }
    if (!write_new(session_path, d, kHistory, history_lines(whole.history), lock)) {
        d.apart &= ~kHistory;
        d.part_names.erase(kHistory);
    }
    d.unread &= ~kHistory;
    d.history = std::move(whole.history);
    return in_file;
}

// The names of part files that a damaged session file's text holds in quotes.
std::set<std::string> names_in_text(std::string_view text) {
    std::set<std::string> out;
    for (size_t open = text.find('"'); open != std::string_view::npos;) {
        const size_t close = text.find('"', open + 1);
        if (close == std::string_view::npos) break;
        const std::string_view inside = text.substr(open + 1, close - open - 1);
        for (Part p : kAllParts)
            if (is_part_name(inside, p)) out.emplace(inside);
        open = text.find('"', close + 1);
    }
    return out;
}

// A session file that keeps its tables apart stays far below this; larger
// files of the folder are not read for the names of part files.
constexpr uintmax_t kNamingFileBytes = 1024 * 1024;
// What is read first of a file of the folder to tell whether it may be a
// session file at all: pictures, logs and the like are passed over after
// that. Its first bytes but blanks tell; more would be copied for each.
constexpr size_t kLookBytes = 256;

// `name` without the ending of a temporary file made while it was written
// (".tmp.{pid}", and ".{count}" after that for writers without the lock).
std::string_view without_temp_ending(std::string_view name) {
    const size_t tmp = name.rfind(".tmp.");
    if (tmp == std::string_view::npos) return name;
    std::string_view rest = name.substr(tmp + 5);
    const size_t dot = rest.find('.');
    const std::string_view pid = rest.substr(0, dot);
    const std::string_view count = dot == std::string_view::npos ? "0" : rest.substr(dot + 1);
    auto digits = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return digits(pid) && digits(count) ? name.substr(0, tmp) : name;
}

// The session file's own files: itself, its lock, its part files and the
// temporary files of those. Any other file of its folder may be a copy of it,
// whatever its name (session.json.bak, session.json.1).
bool is_own_file(const std::string& session_path, const std::string& base, std::string_view name) {
    const std::string_view written = without_temp_ending(name);
    const bool lock = name.size() == base.size() + 5 && name.starts_with(base) && name.ends_with(".lock");
    return written == base || lock || is_own(session_path, written);
}

// Whether a file whose first bytes are `start` may be a session file, which
// is a JSON object: "{" after an optional byte-order mark and white space
// (a damaged one still names its parts). `whole`: `start` is all of it.
bool may_be_session_file(std::string_view start, bool whole) {
    if (start.starts_with("\xEF\xBB\xBF")) start.remove_prefix(3);
    const size_t first = start.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return !whole;  // blank so far: it may still be one
    return start[first] == '{';
}

// Whether the file `name` of the session file's folder may be a copy of it:
// any but the session file's own, and the part files of other sessions,
// which name none.
bool may_be_copy(const std::string& session_path, const std::string& base, const std::string& name) {
    if (is_own_file(session_path, base, name)) return false;
    return std::none_of(std::begin(kAllParts), std::end(kAllParts), [&](Part p) { return is_part_name(name, p); });
}

// The part files of this session that another file of its folder names: a
// copy of the session file (cp s3.json s4.json) reads them until its own next
// save, so they are not this session's to remove or move away. Nothing when a
// file that may name them cannot be read: then none may go.
std::optional<std::set<std::string>> named_by_others(const std::string& session_path) {
    const fs::path folder = to_path(session_path).parent_path();
    const std::string base = file_name(session_path);
    win32::FolderLook look;
    look.by_name = [&](const std::string& name) { return may_be_copy(session_path, base, name); };
    look.first_bytes = kLookBytes;
    look.read_on = may_be_session_file;
    look.max_bytes = kNamingFileBytes;
    std::vector<win32::FolderFile> files;
    try {
        files = win32::read_folder_files(folder.empty() ? "." : path_text(folder), look);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::set<std::string> out;
    for (const win32::FolderFile& file : files) {
        if (file.text.find(base + ".") == std::string::npos) continue;
        for (const std::string& named : names_in_text(file.text))
            if (is_own(session_path, named)) out.insert(named);
    }
    return out;
}

bool named_elsewhere(const std::optional<std::set<std::string>>& others, const std::string& name) {
    return !others || others->contains(name);
}

// Where an unreadable session file is kept when its own folder takes no new
// file: the storage root, under the session file's name.
std::string in_storage_root(const std::string& session_path) {
    return path_text(to_path(action_log::storage_root()) / to_path(file_name(session_path)));
}

// Keeps the text of an unreadable session file that names no part file: beside
// it, or, where that cannot be, in the storage root; the warning names the copy.
void keep_text(const std::string& session_path, const std::string& content) {
    const std::string beside = win32::unreadable_name(session_path);
    const win32::ReplaceOutcome r = win32::try_replace_file(beside, content);
    if (r.failed == win32::ReplaceStep::done) {
        win32::warn(shown(session_path) + " could not be read; it was kept as " + shown(beside));
        return;
    }
    const std::string elsewhere = win32::unreadable_name(in_storage_root(session_path));
    const win32::ReplaceOutcome there = win32::try_replace_file(elsewhere, content);
    if (there.failed != win32::ReplaceStep::done)
        throw Error::wrap(Error(there.os_error), "Failed to keep the unreadable file as " + shown(beside) + " (" +
                                                     r.os_error + ") or as " + shown(elsewhere));
    win32::warn(shown(session_path) + " could not be read and could not be kept beside it (" + r.os_error +
                "); it was kept as " + shown(elsewhere));
}

// Writes the unreadable session file's text into the new folder `aside` with
// the part files it names beside it: this session's own are moved there
// (`move_own`; those a copy of the session file names are copied) or copied,
// the other session files' copied.
void keep_with_parts(const std::string& session_path, const std::string& content, const std::string& aside,
                     const std::vector<std::string>& own, std::vector<std::string> others, bool move_own) {
    auto in_aside = [&](const std::string& name) { return to_path(aside) / to_path(name); };
    auto failed = [&](const std::error_code& err) {
        throw Error::wrap(Error(error_code_text(err)), "Failed to keep the unreadable session file in " + shown(aside));
    };
    const std::string copy = path_text(in_aside(file_name(session_path)));
    with_context("Failed to keep the unreadable session file in " + shown(aside),
                 [&] { win32::write_file_atomic(copy, content); });
    // What a copy of the session file names stays where the copy reads it.
    const std::optional<std::set<std::string>> named_by_copies =
        move_own ? named_by_others(session_path) : std::optional<std::set<std::string>>();
    std::error_code ec;
    for (const std::string& name : own) {
        if (!move_own || named_elsewhere(named_by_copies, name)) {
            others.push_back(name);
        } else if (fs::rename(to_path(part_path(session_path, name)), in_aside(name), ec); ec) {
            failed(ec);
        }
    }
    for (const std::string& name : others) {
        if (fs::copy_file(to_path(part_path(session_path, name)), in_aside(name), ec); ec) failed(ec);
    }
}

}  // namespace

const char* key_of(Part part) {
    for (const TablePart& t : kTables)
        if (t.part == part) return t.key;
    return "history";
}

Json& table_slot(const SessionData& d, Part table) {
    switch (table) {
        case kUiRefs: return d.ui_refs;
        case kOcrRefs: return d.ocr_refs;
        case kWebRefs: return d.web_refs;
        default: return d.mobile_refs;
    }
}

bool is_part_name(std::string_view name, Part part) {
    const std::string_view suffix = suffix_of(part);
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) return false;
    // A control character has no place in a name this program gives, and the
    // system would cut the name at a NUL: another file would be read.
    const bool control = std::any_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    return name.find_first_of("/\\:") == std::string_view::npos && !control && is_valid_utf8(name);
}

bool is_own(const std::string& session_path, std::string_view name) {
    return own_part(session_path, name).has_value();
}

bool names(const SessionData& d, std::string_view name) {
    for (const auto& [part, named] : d.part_names)
        if ((d.apart & part) && named == name) return true;
    return false;
}

Named named_files(const SessionData& d) {
    Named out;
    for (const auto& [part, named] : d.part_names)
        if (d.apart & part) out.push_back(named);
    return out;
}

Json read_table(const std::string& session_path, Part table) {
    return read_part<Json>(
        session_path, table, [&](const SessionData& now) { return table_slot(now, table); }, table_from_text);
}

std::vector<HistoryEntry> read_history(const std::string& session_path) {
    return read_part<std::vector<HistoryEntry>>(
        session_path, kHistory, [](const SessionData& now) { return now.history; },
        [](const std::string& text) { return history_from_lines(text); });
}

uint32_t unsure_tables(const std::string& session_path, const SessionData& d) {
    uint32_t unsure = 0;
    for (const TablePart& t : kTables) {
        if (!(d.apart & t.part)) continue;
        std::error_code ec;
        const uintmax_t size = fs::file_size(to_path(part_path(session_path, d.part_names.at(t.part))), ec);
        const auto bytes = d.apart_bytes.find(t.key);
        if (ec || (bytes != d.apart_bytes.end() && bytes->second != size)) unsure |= t.part;
    }
    return unsure;
}

bool write(const std::string& session_path, SessionData& d, const Named& before,
           const std::vector<HistoryEntry>& added, const win32::FileLock& lock) {
    const bool in_file = write_history(session_path, d, added, lock);
    for (const TablePart& t : kTables) write_table(session_path, d, t, lock);
    for (const std::string& name : before)
        if (is_own(session_path, name) && !names(d, name)) lock.note(part_path(session_path, name));
    return in_file;
}

std::function<bool(const std::string&)> removable(const std::string& session_path, const std::optional<Named>& now) {
    auto copies = std::make_shared<std::optional<std::optional<std::set<std::string>>>>();
    return [&session_path, &now, copies](const std::string& name) {
        std::string_view part = name;
        if (const size_t tmp = name.rfind(".tmp."); tmp != std::string::npos) {
            const std::string_view pid = std::string_view(name).substr(tmp + 5);
            if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string_view::npos)
                part = part.substr(0, tmp);
        }
        if (!is_own(session_path, part)) return false;
        if (part != name) return true;
        // A part file goes only when a record that can be read does not name
        // it, nor a copy of the session file (looked for once per save).
        if (!now || std::find(now->begin(), now->end(), name) != now->end()) return false;
        if (!*copies) *copies = named_by_others(session_path);
        return !named_elsewhere(**copies, name);
    };
}

void keep_damaged(const std::string& session_path, const std::string& content) {
    const fs::path folder = to_path(session_path).parent_path();
    std::vector<std::string> own;
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = path_text(it->path().filename());
        if (is_own(session_path, name) && it->is_regular_file(ec)) own.push_back(name);
    }
    std::vector<std::string> others;
    for (const std::string& name : names_in_text(content)) {
        if (is_own(session_path, name)) continue;
        if (fs::is_regular_file(to_path(part_path(session_path, name)), ec)) others.push_back(name);
    }
    if (own.empty() && others.empty()) {
        keep_text(session_path, content);
        return;
    }
    const std::string aside = win32::unreadable_name(session_path);
    if (fs::create_directory(to_path(aside), ec); !ec) {
        keep_with_parts(session_path, content, aside, own, others, true);
        win32::warn(shown(session_path) + " could not be read; it was kept with the files it names in " +
                    shown(aside));
        return;
    }
    // A folder that takes no new file: everything is copied to the storage root.
    const std::string cause = error_code_text(ec);
    const std::string elsewhere = win32::unreadable_name(in_storage_root(session_path));
    std::error_code root_ec;
    if (fs::create_directory(to_path(elsewhere), root_ec); root_ec)
        throw Error::wrap(Error(error_code_text(root_ec)), "Failed to keep the unreadable session file in " +
                                                               shown(aside) + " (" + cause + ") or in " +
                                                               shown(elsewhere));
    keep_with_parts(session_path, content, elsewhere, own, others, false);
    win32::warn(shown(session_path) + " could not be read and could not be kept beside it (" + cause +
                "); it was kept with the files it names in " + shown(elsewhere));
}

bool append_history(const std::string& session_path, const std::vector<HistoryEntry>& entries) {
    const win32::FileLock lock(session_path, win32::FileLock::Mode::shared);
    const std::optional<SessionData> now = record_of(read_if_exists_quietly(session_path));
    if (!now || !(now->apart & kHistory) || !is_own(session_path, now->part_names.at(kHistory))) return false;
    return win32::append_lines(part_path(session_path, now->part_names.at(kHistory)), history_lines(entries));
}

bool history_too_long(const std::string& session_path, const SessionData& d) {
    return (d.apart & kHistory) && d.part_names.count(kHistory) &&
           size_of_file(part_path(session_path, d.part_names.at(kHistory))) > kHistoryTrimBytes;
}

}  // namespace tovak::session::parts
