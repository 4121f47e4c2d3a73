// The session file: location, strict reading, exact writing, locked access.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <system_error>

#include "backend/files.h"
#include "backend/user_env.h"
#include "core/session/session.h"
#include "support/error.h"
#include "support/json_strict.h"
#include "support/paths.h"
#include "support/time.h"
#include "support/unicode.h"

namespace tovak::session {

namespace {

[[noreturn]] void invalid(const std::string& what) { throw Error("invalid session file: " + what); }

const Json& required(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) invalid(std::string("missing field `") + key + "`");
    return *it;
}

const Json* optional_member(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string read_string(const Json& v, const char* key) {
    if (!v.is_string()) invalid(std::string("`") + key + "` is not a string");
    return v.get<std::string>();
}

double read_number(const Json& v, const char* key) {
    if (!v.is_number()) invalid(std::string("`") + key + "` is not a number");
    return v.get<double>();
}

uint64_t read_u64(const Json& v, const char* key) {
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
    invalid(std::string("`") + key + "` is not an integer from 0 to 2^64-1");
}

std::optional<uint64_t> read_optional_u64(const Json& obj, const char* key) {
    const Json* v = optional_member(obj, key);
    if (!v) return std::nullopt;
    return read_u64(*v, key);
}

std::optional<std::string> read_optional_string(const Json& obj, const char* key) {
    const Json* v = optional_member(obj, key);
    if (!v) return std::nullopt;
    return read_string(*v, key);
}

struct TablePart {
    Part part;
    const char* key;
    const char* suffix;
};
constexpr TablePart kTableParts[] = {
    {kUiRefs, "ui_refs", ".ui_refs.json"},
    {kOcrRefs, "ocr_refs", ".ocr_refs.json"},
    {kWebRefs, "web_refs", ".web_refs.json"},
    {kMobileRefs, "mobile_refs", ".mobile_refs.json"},
};
constexpr std::pair<Part, Bound> kTableBindings[] = {
    {kUiRefs, kBoundUiRefs}, {kOcrRefs, kBoundOcrRefs}, {kWebRefs, kBoundWebRefs}, {kMobileRefs, kBoundMobileRefs}};
constexpr const char* kHistorySuffix = ".history.jsonl";

// A ref table this large (as compact JSON) is kept in a file of its own.
constexpr size_t kApartBytes = 16 * 1024;
// Past this size the history file is cut back to its newest kHistoryLimit
// entries (about 170 bytes each), so that it is rewritten once in a few
// hundred commands.
constexpr uintmax_t kHistoryTrimBytes = 96 * 1024;

Json& table_slot(const SessionData& d, Part part) {
    switch (part) {
        case kUiRefs: return d.ui_refs;
        case kOcrRefs: return d.ocr_refs;
        case kWebRefs: return d.web_refs;
        default: return d.mobile_refs;
    }
}

const char* table_key(Part part) {
    for (const TablePart& t : kTableParts)
        if (t.part == part) return t.key;
    return "";
}

std::string part_file_name(const std::string& session_path, Part part) {
    return path_text(to_path(part_file(session_path, part)).filename());
}

// Whether a part's value in the file is the name of its own file; any other
// name makes the file invalid (a session file leads to no other file).
bool names_its_file(const Json& v, const std::string& session_path, Part part, const char* key) {
    if (!v.is_string()) return false;
    if (session_path.empty() || v.get_ref<const std::string&>() != part_file_name(session_path, part))
        invalid(std::string("`") + key + "` names a file other than its own");
    return true;
}

std::vector<Json> read_list(const Json& v, const char* key) {
    if (!v.is_array()) invalid(std::string("`") + key + "` is not an array");
    return std::vector<Json>(v.begin(), v.end());
}

HistoryEntry read_history_entry(const Json& v) {
    if (!v.is_object()) invalid("a history entry is not an object");
    HistoryEntry e;
    e.timestamp = read_string(required(v, "timestamp"), "timestamp");
    e.command = read_string(required(v, "command"), "command");
    e.summary = read_string(required(v, "summary"), "summary");
    e.elapsed_ms = read_number(required(v, "elapsed_ms"), "elapsed_ms");
    e.active_hwnd = read_optional_u64(v, "active_hwnd");
    return e;
}

// Values inside the record keep the sorted key order of the program's JSON values.
OrderedJson ordered(const Json& v) {
    if (v.is_object()) {
        OrderedJson out = OrderedJson::object();
        for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = ordered(it.value());
        return out;
    }
    if (v.is_array()) {
        OrderedJson out = OrderedJson::array();
        for (const auto& e : v) out.push_back(ordered(e));
        return out;
    }
    switch (v.type()) {
        case Json::value_t::null: return nullptr;
        case Json::value_t::boolean: return v.get<bool>();
        case Json::value_t::number_integer: return v.get<int64_t>();
        case Json::value_t::number_unsigned: return v.get<uint64_t>();
        case Json::value_t::number_float: return v.get<double>();
        case Json::value_t::string: return v.get<std::string>();
        default: return nullptr;
    }
}

template <class T>
OrderedJson or_null(const std::optional<T>& v) {
    return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

OrderedJson ordered_list(const std::vector<Json>& list) {
    OrderedJson out = OrderedJson::array();
    for (const auto& e : list) out.push_back(ordered(e));
    return out;
}

void create_parent_folder(const std::string& path) {
    const fs::path p = to_path(path);
    if (!p.has_parent_path()) return;
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    if (ec) throw Error(error_code_text(ec));
}

std::string open_context(const std::string& path) { return "Failed to open JSON file '" + utf8_lossy(path) + "'"; }

// The record `text` holds, when it is one.
std::optional<SessionData> record_of(const std::optional<std::string>& text, const std::string& path) {
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    try {
        return session_from_text(*text, path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Under the exclusive lock: what the file holds now, the fresh record when it
// holds nothing or what it holds cannot be used (a copy is kept first, and
// `kept` set: the file must then be replaced, or the next save keeps it again).
SessionData record_on_disk(const std::string& path, const std::optional<std::string>& present, bool& kept) {
    if (!present || is_blank(*present)) return new_session_data();
    if (std::optional<SessionData> record = record_of(present, path)) return std::move(*record);
    win32::keep_unreadable(path, *present);
    kept = true;
    return new_session_data();
}

// ---- Parts kept apart ----

std::string history_line(const HistoryEntry& e) {
    OrderedJson h = OrderedJson::object();
    h["timestamp"] = e.timestamp;
    h["command"] = e.command;
    h["summary"] = e.summary;
    h["elapsed_ms"] = e.elapsed_ms;
    h["active_hwnd"] = e.active_hwnd ? OrderedJson(*e.active_hwnd) : OrderedJson(nullptr);
    return to_compact(h) + "\n";
}

std::string history_lines(const std::vector<HistoryEntry>& entries) {
    std::string out;
    for (const HistoryEntry& e : entries) out += history_line(e);
    return out;
}

// The newest kHistoryLimit entries of a history file; lines that hold no
// entry (one cut by a full disk, say) are passed over.
std::vector<HistoryEntry> history_from_lines(std::string_view text) {
    SessionData d;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (is_blank(line) || !is_valid_utf8(line)) continue;
        try {
            add_history_entry(d, read_history_entry(parse_json_strict(line)));
        } catch (const std::exception&) {
        }
    }
    return std::move(d.history);
}

std::optional<std::string> read_if_exists_quietly(const std::string& path) {
    try {
        return win32::read_file_if_exists(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The record as the file holds it now, read under the shared lock together
// with `read_part`, so that the part matches the file that names it.
template <class F>
auto with_current_record(const std::string& path, F&& read_part) {
    win32::FileLock lock(path, win32::FileLock::Mode::shared);
    return read_part(record_of(read_if_exists_quietly(path), path));
}

Json read_table_apart(const std::string& path, Part part) {
    return with_current_record(path, [&](const std::optional<SessionData>& now) -> Json {
        if (!now) return Json::object();
        if (!(now->apart & part)) return table_slot(*now, part);
        const std::optional<std::string> text = read_if_exists_quietly(part_file(path, part));
        if (!text || !is_valid_utf8(*text)) return Json::object();
        try {
            Json table = parse_json_strict(*text);
            if (table.is_object()) return table;
        } catch (const std::exception&) {
        }
        return Json::object();
    });
}

std::vector<HistoryEntry> read_history_apart(const std::string& path) {
    return with_current_record(path, [&](const std::optional<SessionData>& now) -> std::vector<HistoryEntry> {
        if (!now) return {};
        if (!(now->apart & kHistory)) return now->history;
        const std::optional<std::string> text = read_if_exists_quietly(part_file(path, kHistory));
        return text ? history_from_lines(*text) : std::vector<HistoryEntry>{};
    });
}

uintmax_t size_of_file(const std::string& path) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(to_path(path), ec);
    return ec ? 0 : size;
}

// Appends entries to the history file, creating it when missing. Throws
// "Failed to write '{file}'" over the system's error.
void append_history_file(const std::string& file, const std::vector<HistoryEntry>& entries) {
    if (entries.empty()) return;
    with_context("Failed to write '" + utf8_lossy(file) + "'", [&] { win32::append_file(file, history_lines(entries)); });
}

// Replaces a part's file under the session's exclusive lock; false when it
// cannot be written (the part then stays in the session file).
bool replace_part_file(const std::string& file, std::string_view text, const win32::FileLock& lock) {
    return win32::try_replace_file(file, text, &lock).failed == win32::ReplaceStep::done;
}

// Cuts a grown history file back to its newest entries; the caller holds the
// session's exclusive lock. A failure leaves it long: a later append tries again.
void cut_history_file(const std::string& file, const win32::FileLock& lock) {
    if (size_of_file(file) <= kHistoryTrimBytes) return;
    if (const std::optional<std::string> text = read_if_exists_quietly(file))
        replace_part_file(file, history_lines(history_from_lines(*text)), lock);
}

void trim_history_file(const std::string& path) {
    try {
        const win32::FileLock lock(path, win32::FileLock::Mode::exclusive);
        cut_history_file(part_file(path, kHistory), lock);
    } catch (const std::exception&) {
    }
}

// Writes the parts of the record under the session's exclusive lock (each in
// its own file where it is kept apart), before the session file itself, so
// that a run killed on the way leaves the session file as it was, naming
// whole files. `added`: history entries for a history that stays apart (appended to
// its file). Parts that cannot be written apart (a folder where no file may
// be created) stay in the session file. `d` then tells how the file keeps
// each part; the parts it holds in memory stay there.
void write_parts(const std::string& path, SessionData& d, const std::vector<HistoryEntry>& added,
                  const win32::FileLock& lock) {
    const std::string history_file = part_file(path, kHistory);
    if (d.apart & kHistory) {
        try {
            append_history_file(history_file, added);
            cut_history_file(history_file, lock);
            if (!(d.unread & kHistory))
                for (const HistoryEntry& e : added) add_history_entry(d, e);
        } catch (const Error&) {
            // The file named cannot take them: the history moves into the session file.
            d.history = history_from_lines(read_if_exists_quietly(history_file).value_or(""));
            for (const HistoryEntry& e : added) add_history_entry(d, e);
            d.apart &= ~kHistory;
            d.unread &= ~kHistory;
        }
    } else {
        for (const HistoryEntry& e : added) add_history_entry(d, e);
        if (replace_part_file(history_file, history_lines(d.history), lock)) d.apart |= kHistory;
    }

    for (const TablePart& t : kTableParts) {
        const std::string file = part_file(path, t.part);
        if (auto text = d.table_texts.find(t.part); text != d.table_texts.end()) {
            if (replace_part_file(file, *text->second, lock)) {
                d.apart |= t.part;
                d.unread |= t.part;  // read back from its file if the run uses it
                d.table_texts.erase(text);
                continue;
            }
            table_slot(d, t.part) = parse_json_strict(*text->second);
            d.table_texts.erase(text);
            d.unread &= ~t.part;
        }
        if (d.unread & t.part) continue;  // kept apart as it is
        Json& table = table_slot(d, t.part);
        const std::string text = to_compact(table);
        if (text.size() >= kApartBytes && replace_part_file(file, text, lock)) {
            d.apart |= t.part;
            d.apart_counts[t.key] = table.size();
            continue;
        }
        std::error_code ec;
        fs::remove(to_path(file), ec);  // named by no record now; a failure only leaves it lying there
        d.apart &= ~t.part;
        d.apart_counts.erase(t.key);
    }

}

// A copy of the record without its parts' contents: what a run keeps of the
// file's record to tell its own changes (parts change only by binding).
SessionData without_parts(const SessionData& d) {
    SessionData out;
    out.version = d.version;
    out.updated_at = d.updated_at;
    out.active_hwnd = d.active_hwnd;
    out.active_window_title = d.active_window_title;
    out.web_cdp_port = d.web_cdp_port;
    out.web_target_id = d.web_target_id;
    out.web_visible = d.web_visible;
    out.mobile_serial = d.mobile_serial;
    out.undo_stack = d.undo_stack;
    out.redo_stack = d.redo_stack;
    out.apart = d.apart;
    out.unread = d.apart;
    out.apart_counts = d.apart_counts;
    return out;
}

// The fresh record is written only when no file has appeared meanwhile.
// True when this run created the file.
bool create_session_file(const std::string& path, const SessionData& fresh) {
    create_parent_folder(path);
    return win32::create_file_if_missing(path, session_to_text(fresh), open_context(path));
}

}  // namespace

std::string default_folder() {
    const std::optional<std::string> profile = win32::profile_folder();
    return path_text(to_path(profile.value_or(".")) / ".quillon");
}

std::string session_file_path(const std::optional<std::string>& session_path) {
    if (session_path) return *session_path;
    if (auto env = win32::env_var("QUILLON_SESSION")) {
        const std::string_view trimmed = trim_unicode(*env);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    const fs::path folder = to_path(default_folder());
    std::error_code ec;
    fs::create_directories(folder, ec);
    return path_text(folder / "session.json");
}

LoadedSession load_session(const std::optional<std::string>& session_path) {
    LoadedSession s;
    s.path = session_file_path(session_path);
    s.data = load_session_file(s.path);
    s.base = without_parts(s.data);
    return s;
}

std::string part_file(const std::string& session_path, Part part) {
    if (part == kHistory) return session_path + kHistorySuffix;
    for (const TablePart& t : kTableParts)
        if (t.part == part) return session_path + t.suffix;
    return session_path;
}

const Json& ref_table(const LoadedSession& session, Part table) {
    const SessionData& d = session.data;
    Json& slot = table_slot(d, table);
    if (auto text = d.table_texts.find(table); text != d.table_texts.end()) {
        slot = parse_json_strict(*text->second);  // made by this run: well-formed
        d.table_texts.erase(text);
        d.unread &= ~table;
    } else if (d.unread & table) {
        slot = read_table_apart(session.path, table);
        d.unread &= ~table;
    }
    return slot;
}

const std::vector<HistoryEntry>& history_of(const LoadedSession& session) {
    const SessionData& d = session.data;
    if (d.unread & kHistory) {
        SessionData read;
        read.history = read_history_apart(session.path);
        for (const HistoryEntry& e : session.unsaved_history) add_history_entry(read, e);
        d.history = std::move(read.history);
        d.unread &= ~kHistory;
    }
    return d.history;
}

void set_ref_table_text(LoadedSession& session, Part table, std::string text, uint64_t count) {
    SessionData& d = session.data;
    for (const auto& [part, flag] : kTableBindings) {
        if (part != table) continue;
        table_slot(d, table) = Json::object();
        d.table_texts[table] = std::make_shared<const std::string>(std::move(text));
        d.apart_counts[table_key(table)] = count;
        d.unread |= table;
        session.bound |= flag;
    }
}

SessionData new_session_data() {
    SessionData d;
    stamp(d);
    return d;
}

void stamp(SessionData& data) { data.updated_at = unix_seconds(now_timestamp()); }

SessionData load_session_file(const std::string& path) {
    if (!is_regular_file(path)) {
        SessionData fresh = new_session_data();
        bool created = false;
        try {
            created = create_session_file(path, fresh);
        } catch (const Error&) {
        }
        // Another run may have created it first: then its record is the session.
        if (created || !is_regular_file(path)) return fresh;
    }
    try {
        const std::string text = read_text_locked(path);
        if (is_blank(text)) return new_session_data();
        return session_from_text(text, path);
    } catch (const std::exception&) {
        return new_session_data();
    }
}

std::string read_text_locked(const std::string& path) {
    std::string text = win32::read_file_locked(path);
    if (!is_valid_utf8(text)) throw Error("stream did not contain valid UTF-8");
    return text;
}

SessionData session_from_text(std::string_view text, const std::string& session_path) {
    Json root = parse_json_strict(text);
    if (!root.is_object()) invalid("the top-level value is not an object");
    SessionData d;
    d.version = read_string(required(root, "version"), "version");
    d.updated_at = read_number(required(root, "updated_at"), "updated_at");
    d.active_hwnd = read_optional_u64(root, "active_hwnd");
    d.active_window_title = read_string(required(root, "active_window_title"), "active_window_title");
    const Json* counts = nullptr;
    if (auto it = root.find("ref_counts"); it != root.end()) {
        if (!it->is_object()) invalid("`ref_counts` is not an object");
        counts = &*it;
    }
    for (const TablePart& t : kTableParts) {
        auto it = root.find(t.key);
        if (it == root.end()) {
            if (t.part == kUiRefs || t.part == kOcrRefs) invalid(std::string("missing field `") + t.key + "`");
            continue;
        }
        if (!names_its_file(*it, session_path, t.part, t.key)) {
            if (!it->is_object()) invalid(std::string("`") + t.key + "` is not an object");
            table_slot(d, t.part) = std::move(*it);  // a table may be large: not copied
            continue;
        }
        const Json* count = counts ? &member_or_null(*counts, t.key) : nullptr;
        if (!count || count->is_null()) invalid(std::string("no count of `") + t.key + "` in `ref_counts`");
        d.apart |= t.part;
        d.apart_counts[t.key] = read_u64(*count, "ref_counts");
    }
    if (const Json* port = optional_member(root, "web_cdp_port")) {
        const uint64_t p = read_u64(*port, "web_cdp_port");
        if (p > 65535) invalid("`web_cdp_port` is not an integer from 0 to 65535");
        d.web_cdp_port = static_cast<uint16_t>(p);
    }
    d.web_target_id = read_optional_string(root, "web_target_id");
    if (const Json* vis = optional_member(root, "web_visible")) {
        if (!vis->is_boolean()) invalid("`web_visible` is not a boolean");
        d.web_visible = vis->get<bool>();
    }
    d.mobile_serial = read_optional_string(root, "mobile_serial");
    d.undo_stack = read_list(required(root, "undo_stack"), "undo_stack");
    d.redo_stack = read_list(required(root, "redo_stack"), "redo_stack");
    const Json& history = required(root, "history");
    if (names_its_file(history, session_path, kHistory, "history")) {
        d.apart |= kHistory;
    } else {
        if (!history.is_array()) invalid("`history` is not an array");
        for (const auto& e : history) d.history.push_back(read_history_entry(e));
    }
    d.unread = d.apart;
    return d;
}

std::string session_to_text(const SessionData& d, const std::string& session_path) {
    auto part = [&](Part p, const Json& table) {
        return (d.apart & p) ? OrderedJson(part_file_name(session_path, p)) : ordered(table);
    };
    OrderedJson history = OrderedJson::array();
    for (const auto& e : d.history) {
        if (d.apart & kHistory) break;
        OrderedJson h = OrderedJson::object();
        h["timestamp"] = e.timestamp;
        h["command"] = e.command;
        h["summary"] = e.summary;
        h["elapsed_ms"] = e.elapsed_ms;
        h["active_hwnd"] = or_null(e.active_hwnd);
        history.push_back(std::move(h));
    }
    OrderedJson j = OrderedJson::object();
    j["version"] = d.version;
    j["updated_at"] = d.updated_at;
    j["active_hwnd"] = or_null(d.active_hwnd);
    j["active_window_title"] = d.active_window_title;
    j["ui_refs"] = part(kUiRefs, d.ui_refs);
    j["ocr_refs"] = part(kOcrRefs, d.ocr_refs);
    j["web_refs"] = part(kWebRefs, d.web_refs);
    j["web_cdp_port"] = or_null(d.web_cdp_port);
    j["web_target_id"] = or_null(d.web_target_id);
    j["web_visible"] = or_null(d.web_visible);
    j["mobile_serial"] = or_null(d.mobile_serial);
    j["mobile_refs"] = part(kMobileRefs, d.mobile_refs);
    j["undo_stack"] = ordered_list(d.undo_stack);
    j["redo_stack"] = ordered_list(d.redo_stack);
    j["history"] = (d.apart & kHistory) ? OrderedJson(part_file_name(session_path, kHistory)) : std::move(history);
    if (d.apart & kRefTables) {
        OrderedJson counts = OrderedJson::object();
        for (const TablePart& t : kTableParts)
            if (d.apart & t.part) counts[t.key] = d.apart_counts.count(t.key) ? d.apart_counts.at(t.key) : 0;
        j["ref_counts"] = std::move(counts);
    }
    return j.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

void save_session(const std::string& path, const SessionData& data) {
    create_parent_folder(path);
    auto change = [&](const std::optional<std::string>& present,
                      const win32::FileLock& lock) -> std::optional<std::string> {
        if (present && !is_blank(*present) && !record_of(present, path)) win32::keep_unreadable(path, *present);
        SessionData record = data;
        write_parts(path, record, {}, lock);
        return session_to_text(record, path);
    };
    win32::update_file(path, {change, {}, open_context(path)});
}

void replace_state_file(const std::string& path, const std::string& text,
                        const std::function<bool(std::string_view)>& readable) {
    win32::update_file(
        path,
        [&](const std::optional<std::string>& present) -> std::optional<std::string> {
            if (present && !is_blank(*present) && !(is_valid_utf8(*present) && readable(*present))) {
                win32::keep_unreadable(path, *present);
            }
            return text;
        },
        open_context(path));
}

namespace {

// Takes the field (or the fields together) from `mine` when this run changed it.
template <class... Members>
void take_changed(SessionData& out, const SessionData& base, const SessionData& mine, bool bound,
                  Members SessionData::*... members) {
    const bool changed = bound || ((mine.*members != base.*members) || ...);
    if (changed) ((out.*members = mine.*members), ...);
}


// Whether the run changed anything but the history since it last read or wrote the file.
bool record_changed(const LoadedSession& s) {
    const SessionData& a = s.data;
    const SessionData& b = s.base;
    return s.bound != 0 || a.version != b.version || a.active_hwnd != b.active_hwnd ||
           a.active_window_title != b.active_window_title || a.web_cdp_port != b.web_cdp_port ||
           a.web_target_id != b.web_target_id || a.web_visible != b.web_visible || a.mobile_serial != b.mobile_serial ||
           a.undo_stack != b.undo_stack || a.redo_stack != b.redo_stack;
}

// The run's new history entries, appended to the history file under the
// session's shared lock (appends do not disturb each other; a rewrite of the
// history takes the exclusive lock). Throws when the file cannot take them.
void append_history(LoadedSession& s) {
    const std::string file = part_file(s.path, kHistory);
    {
        const win32::FileLock lock(s.path, win32::FileLock::Mode::shared);
        append_history_file(file, s.unsaved_history);
    }
    s.unsaved_history.clear();
    if (size_of_file(file) > kHistoryTrimBytes) trim_history_file(s.path);
}

}  // namespace

SessionData merge_changes(const SessionData& base, const SessionData& mine, SessionData theirs, uint32_t bound,
                          const std::vector<HistoryEntry>& added) {
    SessionData& out = theirs;
    using S = SessionData;
    take_changed(out, base, mine, false, &S::version);
    take_changed(out, base, mine, bound & kBoundActiveWindow, &S::active_hwnd, &S::active_window_title);
    for (const auto& [part, flag] : kTableBindings) {
        if (!(bound & flag)) continue;
        out.apart &= ~part;
        out.unread &= ~part;
        out.table_texts.erase(part);
        if (auto text = mine.table_texts.find(part); text != mine.table_texts.end()) {
            const char* key = table_key(part);
            table_slot(out, part) = Json::object();
            out.table_texts.emplace(part, text->second);
            out.unread |= part;
            out.apart_counts[key] = mine.apart_counts.count(key) ? mine.apart_counts.at(key) : 0;
            continue;
        }
        table_slot(out, part) = table_slot(mine, part);
    }
    take_changed(out, base, mine, false, &S::web_cdp_port, &S::web_target_id);
    take_changed(out, base, mine, false, &S::web_visible);
    take_changed(out, base, mine, false, &S::mobile_serial);
    // A move changes both stacks: they go together.
    take_changed(out, base, mine, false, &S::undo_stack, &S::redo_stack);
    if (!(out.apart & kHistory))
        for (const HistoryEntry& e : added) add_history_entry(out, e);
    return std::move(out);
}

void save_changes(LoadedSession& session, const std::function<bool(SessionData&)>& edit,
                  const std::function<void()>& after_write) {
    const std::string& path = session.path;
    create_parent_folder(path);
    SessionData merged;
    auto change = [&](const std::optional<std::string>& present,
                      const win32::FileLock& lock) -> std::optional<std::string> {
        bool kept = false;
        merged = merge_changes(session.base, session.data, record_on_disk(path, present, kept), session.bound,
                               session.unsaved_history);
        const bool history_apart = merged.apart & kHistory;
        if (edit && !edit(merged) && !kept) return std::nullopt;
        stamp(merged);
        // A history kept apart gets the run's entries in its file (unless `edit`
        // started a new one, which holds none of them).
        const bool append = history_apart && (merged.apart & kHistory);
        write_parts(path, merged, append ? session.unsaved_history : std::vector<HistoryEntry>{}, lock);
        return session_to_text(merged, path);
    };
    auto written = [&] {
        // The run goes on with what it wrote, the tables it bound still in memory.
        session.base = without_parts(merged);
        session.data = std::move(merged);
        session.unsaved_history.clear();
        session.bound = 0;
        if (after_write) after_write();
    };
    win32::update_file(path, {change, written, open_context(path)});
}

double last_change(const LoadedSession& session) {
    if (!(session.data.apart & kHistory)) return session.data.updated_at;
    std::error_code ec;
    const fs::file_time_type written = fs::last_write_time(to_path(part_file(session.path, kHistory)), ec);
    if (ec) return session.data.updated_at;
    const auto since_1970 = fs::file_time_type::clock::to_sys(written).time_since_epoch();
    // In the record's own steps of 100 ns.
    const double seconds = std::round(std::chrono::duration<double>(since_1970).count() * 1e7) / 1e7;
    return std::max(session.data.updated_at, seconds);
}

void touch_and_save(LoadedSession& session) {
    if (!record_changed(session) && (session.base.apart & kHistory)) {
        if (session.unsaved_history.empty()) return;
        try {
            append_history(session);
            return;
        } catch (const Error&) {
            // The history file cannot take them here: the full save keeps them in the session file.
        }
    }
    save_changes(session);
}

}  // namespace tovak::session
