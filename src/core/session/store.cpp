// The session file: location, strict reading, exact writing, locked access.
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

Json read_map(const Json& v, const char* key) {
    if (!v.is_object()) invalid(std::string("`") + key + "` is not an object");
    return v;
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

bool is_session_text(std::string_view text) {
    try {
        session_from_text(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Under the exclusive lock: what the file holds now, the fresh record when it
// holds nothing or what it holds cannot be used (a copy is kept first, and
// `kept` set: the file must then be replaced, or the next save keeps it again).
SessionData record_on_disk(const std::string& path, const std::optional<std::string>& present, bool& kept) {
    if (!present || is_blank(*present)) return new_session_data();
    if (is_valid_utf8(*present)) {
        try {
            return session_from_text(*present);
        } catch (const std::exception&) {
        }
    }
    win32::keep_unreadable(path, *present);
    kept = true;
    return new_session_data();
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
    s.base = s.data;
    return s;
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
    const Json root = parse_json_strict(text);
    if (!root.is_object()) invalid("the top-level value is not an object");
    SessionData d;
    d.version = read_string(required(root, "version"), "version");
    d.updated_at = read_number(required(root, "updated_at"), "updated_at");
    d.active_hwnd = read_optional_u64(root, "active_hwnd");
    d.active_window_title = read_string(required(root, "active_window_title"), "active_window_title");
    d.ui_refs = read_map(required(root, "ui_refs"), "ui_refs");
    d.ocr_refs = read_map(required(root, "ocr_refs"), "ocr_refs");
    if (auto it = root.find("web_refs"); it != root.end()) d.web_refs = read_map(*it, "web_refs");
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
    if (auto it = root.find("mobile_refs"); it != root.end()) d.mobile_refs = read_map(*it, "mobile_refs");
    d.undo_stack = read_list(required(root, "undo_stack"), "undo_stack");
    d.redo_stack = read_list(required(root, "redo_stack"), "redo_stack");
    const Json& history = required(root, "history");
    if (!history.is_array()) invalid("`history` is not an array");
    for (const auto& e : history) d.history.push_back(read_history_entry(e));
    return d;
}

std::string session_to_text(const SessionData& d) {
    OrderedJson history = OrderedJson::array();
    for (const auto& e : d.history) {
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
    j["ui_refs"] = ordered(d.ui_refs);
    j["ocr_refs"] = ordered(d.ocr_refs);
    j["web_refs"] = ordered(d.web_refs);
    j["web_cdp_port"] = or_null(d.web_cdp_port);
    j["web_target_id"] = or_null(d.web_target_id);
    j["web_visible"] = or_null(d.web_visible);
    j["mobile_serial"] = or_null(d.mobile_serial);
    j["mobile_refs"] = ordered(d.mobile_refs);
    j["undo_stack"] = ordered_list(d.undo_stack);
    j["redo_stack"] = ordered_list(d.redo_stack);
    j["history"] = std::move(history);
    return j.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

void save_session(const std::string& path, const SessionData& data) {
    create_parent_folder(path);
    replace_state_file(path, session_to_text(data), is_session_text);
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

}  // namespace

SessionData merge_changes(const SessionData& base, const SessionData& mine, SessionData theirs, uint32_t bound,
                          const std::vector<HistoryEntry>& added) {
    SessionData& out = theirs;
    using S = SessionData;
    take_changed(out, base, mine, false, &S::version);
    take_changed(out, base, mine, bound & kBoundActiveWindow, &S::active_hwnd, &S::active_window_title);
    take_changed(out, base, mine, bound & kBoundUiRefs, &S::ui_refs);
    take_changed(out, base, mine, bound & kBoundOcrRefs, &S::ocr_refs);
    take_changed(out, base, mine, bound & kBoundWebRefs, &S::web_refs);
    take_changed(out, base, mine, false, &S::web_cdp_port, &S::web_target_id);
    take_changed(out, base, mine, false, &S::web_visible);
    take_changed(out, base, mine, false, &S::mobile_serial);
    take_changed(out, base, mine, false, &S::mobile_refs);
    // A move changes both stacks: they go together.
    take_changed(out, base, mine, false, &S::undo_stack, &S::redo_stack);
    for (const HistoryEntry& e : added) add_history_entry(out, e);
    return std::move(out);
}

void save_changes(LoadedSession& session, const std::function<bool(SessionData&)>& edit,
                  const std::function<void()>& after_write) {
    const std::string& path = session.path;
    const std::string context = open_context(path);
    create_parent_folder(path);
    const auto lock = with_context(
        context, [&] { return std::make_unique<win32::FileLock>(path, win32::FileLock::Mode::exclusive); });
    const std::optional<std::string> present = with_context(context, [&] { return win32::read_file_if_exists(path); });
    bool kept = false;
    SessionData merged = merge_changes(session.base, session.data, record_on_disk(path, present, kept),
                                       session.bound, session.unsaved_history);
    if (edit && !edit(merged) && !kept) return;
    stamp(merged);
    const win32::ReplaceOutcome r = win32::try_replace_file(path, session_to_text(merged), lock.get());
    if (r.failed != win32::ReplaceStep::done) throw win32::replace_error(r, context);
    session.data = merged;
    session.base = std::move(merged);
    session.unsaved_history.clear();
    session.bound = 0;
    if (after_write) after_write();
}

void touch_and_save(LoadedSession& session) { save_changes(session); }

}  // namespace tovak::session
