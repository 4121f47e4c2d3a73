// The session file: location, strict reading, exact writing, locked access.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <new>
#include <system_error>

#include "backend/files.h"
#include "backend/user_env.h"
#include "core/session/parts.h"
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

constexpr std::pair<Part, Bound> kTableBindings[] = {
    {kUiRefs, kBoundUiRefs}, {kOcrRefs, kBoundOcrRefs}, {kWebRefs, kBoundWebRefs}, {kMobileRefs, kBoundMobileRefs}};

using parts::key_of;
using parts::table_slot;

// A part's value in the file: the name of its file, or what the part holds.
// A name must be one a part file may have (a session file leads to no file
// but its parts, beside it).
bool names_a_file(const Json& v, Part part, const char* key) {
    if (!v.is_string()) return false;
    if (!parts::is_part_name(v.get_ref<const std::string&>(), part))
        invalid(std::string("`") + key + "` names no file its part may have");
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

// Under the exclusive lock: what the file holds now, the fresh record when it
// holds nothing or what it holds cannot be used (it is kept aside first with
// its part files, and `kept` set: the file must then be replaced, or the next
// save keeps it again).
SessionData record_on_disk(const std::string& path, const std::optional<std::string>& present, bool& kept) {
    if (!present || is_blank(*present)) return new_session_data();
    if (std::optional<SessionData> record = parts::record_of(present)) return std::move(*record);
    parts::keep_damaged(path, *present);
    kept = true;
    return new_session_data();
}

// ---- History lines ----

std::string history_line(const HistoryEntry& e) {
    OrderedJson h = OrderedJson::object();
    h["timestamp"] = e.timestamp;
    h["command"] = e.command;
    h["summary"] = e.summary;
    h["elapsed_ms"] = e.elapsed_ms;
    h["active_hwnd"] = e.active_hwnd ? OrderedJson(*e.active_hwnd) : OrderedJson(nullptr);
    return to_compact(h) + "\n";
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
    out.part_names = d.part_names;
    out.apart_counts = d.apart_counts;
    out.apart_bytes = d.apart_bytes;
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
    s.unsure = parts::unsure_tables(s.path, s.data);
    return s;
}

std::string part_path(const std::string& session_path, const std::string& name) {
    return path_text(to_path(session_path).parent_path() / to_path(name));
}

const Json& ref_table(const LoadedSession& session, Part table) {
    const SessionData& d = session.data;
    Json& slot = table_slot(d, table);
    if (auto text = d.table_texts.find(table); text != d.table_texts.end()) {
        slot = parse_json_strict(*text->second);  // made by this run: well-formed
        d.table_texts.erase(text);
        d.unread &= ~table;
    } else if (d.unread & table) {
        slot = parts::read_table(session.path, table);
        d.unread &= ~table;
    }
    return slot;
}

const std::vector<HistoryEntry>& history_of(const LoadedSession& session) {
    const SessionData& d = session.data;
    if (d.unread & kHistory) {
        SessionData read;
        read.history = parts::read_history(session.path);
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
        d.apart_counts[key_of(table)] = count;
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
        return session_from_text(text);
    } catch (const std::exception&) {
        return new_session_data();
    }
}

std::string read_text_locked(const std::string& path) {
    std::string text = win32::read_file_locked(path);
    if (!is_valid_utf8(text)) throw Error("stream did not contain valid UTF-8");
    return text;
}

SessionData session_from_text(std::string_view text) {
    Json root = parse_json_strict(text);
    if (!root.is_object()) invalid("the top-level value is not an object");
    SessionData d;
    d.version = read_string(required(root, "version"), "version");
    d.updated_at = read_number(required(root, "updated_at"), "updated_at");
    d.active_hwnd = read_optional_u64(root, "active_hwnd");
    d.active_window_title = read_string(required(root, "active_window_title"), "active_window_title");
    auto table_of_numbers = [&](const char* key) -> const Json* {
        auto it = root.find(key);
        if (it == root.end()) return nullptr;
        if (!it->is_object()) invalid(std::string("`") + key + "` is not an object");
        return &*it;
    };
    const Json* counts = table_of_numbers("ref_counts");
    const Json* bytes = table_of_numbers("part_bytes");
    for (const parts::TablePart& t : parts::kTables) {
        auto it = root.find(t.key);
        if (it == root.end()) {
            if (t.part == kUiRefs || t.part == kOcrRefs) invalid(std::string("missing field `") + t.key + "`");
            continue;
        }
        if (!names_a_file(*it, t.part, t.key)) {
            if (!it->is_object()) invalid(std::string("`") + t.key + "` is not an object");
            table_slot(d, t.part) = std::move(*it);  // a table may be large: not copied
            continue;
        }
        const Json* count = counts ? &member_or_null(*counts, t.key) : nullptr;
        if (!count || count->is_null()) invalid(std::string("no count of `") + t.key + "` in `ref_counts`");
        d.apart |= t.part;
        d.part_names[t.part] = it->get<std::string>();
        d.apart_counts[t.key] = read_u64(*count, "ref_counts");
        // Earlier builds wrote no sizes.
        if (const Json* size = bytes ? &member_or_null(*bytes, t.key) : nullptr; size && !size->is_null())
            d.apart_bytes[t.key] = read_u64(*size, "part_bytes");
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
    if (names_a_file(history, kHistory, "history")) {
        d.apart |= kHistory;
        d.part_names[kHistory] = history.get<std::string>();
    } else {
        if (!history.is_array()) invalid("`history` is not an array");
        for (const auto& e : history) d.history.push_back(read_history_entry(e));
    }
    d.unread = d.apart;
    return d;
}

std::string session_to_text(const SessionData& d) {
    auto named = [&](Part p) { return OrderedJson(d.part_names.count(p) ? d.part_names.at(p) : std::string()); };
    auto part = [&](Part p, const Json& table) { return (d.apart & p) ? named(p) : ordered(table); };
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
    j["history"] = (d.apart & kHistory) ? named(kHistory) : std::move(history);
    if (d.apart & kRefTables) {
        OrderedJson counts = OrderedJson::object();
        OrderedJson bytes = OrderedJson::object();
        for (const parts::TablePart& t : parts::kTables) {
            if (!(d.apart & t.part)) continue;
            counts[t.key] = d.apart_counts.count(t.key) ? d.apart_counts.at(t.key) : 0;
            if (d.apart_bytes.count(t.key)) bytes[t.key] = d.apart_bytes.at(t.key);
        }
        j["ref_counts"] = std::move(counts);
        if (!bytes.empty()) j["part_bytes"] = std::move(bytes);
    }
    return j.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

void save_session(const std::string& path, const SessionData& data) {
    create_parent_folder(path);
    std::optional<parts::Named> now;
    auto change = [&](const std::optional<std::string>& present,
                      const win32::FileLock& lock) -> std::optional<std::string> {
        bool kept = false;
        const parts::Named before = parts::named_files(record_on_disk(path, present, kept));
        now = before;
        SessionData record = data;
        parts::write(path, record, before, {}, lock);
        now = parts::named_files(record);
        return session_to_text(record);
    };
    win32::update_file(path, {change, {}, open_context(path), {}, parts::removable(path, now)});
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
// session's shared lock (appends do not disturb each other; a new history
// file takes the exclusive lock). False when the history file cannot take
// them here (a full save then does); a file grown past its bound is cut back
// by a full save.
bool append_history(LoadedSession& s) {
    try {
        if (!parts::append_history(s.path, s.unsaved_history)) return false;
    } catch (const Error&) {
        return false;
    }
    s.unsaved_history.clear();
    if (parts::history_too_long(s.path, s.base)) save_changes(s);
    return true;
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
        out.part_names.erase(part);
        out.apart_counts.erase(key_of(part));
        out.apart_bytes.erase(key_of(part));
        if (auto text = mine.table_texts.find(part); text != mine.table_texts.end()) {
            const char* key = key_of(part);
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
    std::optional<parts::Named> now;  // the part files the file names once the change is done
    auto change = [&](const std::optional<std::string>& present,
                      const win32::FileLock& lock) -> std::optional<std::string> {
        bool kept = false;
        SessionData theirs = record_on_disk(path, present, kept);
        const parts::Named before = parts::named_files(theirs);
        now = before;
        merged = merge_changes(session.base, session.data, std::move(theirs), session.bound, session.unsaved_history);
        const bool history_apart = merged.apart & kHistory;
        if (edit && !edit(merged) && !kept) return std::nullopt;
        stamp(merged);
        // A history kept apart gets the run's entries in its file (unless `edit`
        // started a new one, which holds none of them).
        const bool append = history_apart && (merged.apart & kHistory);
        if (parts::write(path, merged, before, append ? session.unsaved_history : std::vector<HistoryEntry>{}, lock))
            session.unsaved_history.clear();  // in the file now: a save that fails after must not add them twice
        now = parts::named_files(merged);
        return session_to_text(merged);
    };
    auto written = [&] {
        // The run goes on with what it wrote, the tables it bound still in memory.
        session.base = without_parts(merged);
        session.data = std::move(merged);
        session.unsaved_history.clear();
        session.bound = 0;
        session.unsure = parts::unsure_tables(path, session.data);
        if (after_write) after_write();
    };
    win32::update_file(path, {change, written, open_context(path), {}, parts::removable(path, now)});
}

double last_change(const LoadedSession& session) {
    const SessionData& d = session.data;
    if (!(d.apart & kHistory) || !d.part_names.count(kHistory)) return d.updated_at;
    std::error_code ec;
    const fs::file_time_type written = fs::last_write_time(to_path(part_path(session.path, d.part_names.at(kHistory))), ec);
    if (ec) return session.data.updated_at;
    const auto since_1970 = fs::file_time_type::clock::to_sys(written).time_since_epoch();
    // In the record's own steps of 100 ns.
    const double seconds = std::round(std::chrono::duration<double>(since_1970).count() * 1e7) / 1e7;
    return std::max(session.data.updated_at, seconds);
}

void touch_and_save(LoadedSession& session) {
    if (!record_changed(session) && (session.base.apart & kHistory)) {
        if (session.unsaved_history.empty()) return;
        if (append_history(session)) return;
    }
    save_changes(session);
}

}  // namespace tovak::session

namespace tovak::session::parts {

std::optional<SessionData> record_of(const std::optional<std::string>& text) {
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    try {
        return session_from_text(*text);
    } catch (const std::bad_alloc&) {
        throw;  // no damage: a file kept aside and reset for it would be lost to the session
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string history_lines(const std::vector<HistoryEntry>& entries) {
    std::string out;
    for (const HistoryEntry& e : entries) out += history_line(e);
    return out;
}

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

}  // namespace tovak::session::parts
