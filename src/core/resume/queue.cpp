// The resume task record, its two JSON forms and the queue file.
#include <cmath>
#include <limits>
#include <set>
#include <system_error>

#include "backend/files.h"
#include "core/action_log/action_log.h"
#include "core/session/session.h"
#include "core/resume/resume.h"
#include "support/error.h"
#include "support/json_strict.h"
#include "support/paths.h"
#include "support/unicode.h"

namespace tovak::resume {

namespace {

const char* const kFields[] = {"id",           "status",         "created_at", "agent",        "resolved_bin",
                               "prompt",       "command",        "cwd",        "model",        "effort",
                               "conversation_id", "continue_last", "note",     "attempts",     "max_attempts",
                               "owner_env",    "log_file",       "started_at", "completed_at", "cancelled_at",
                               "returncode",   "elapsed_ms",     "error"};

Error type_error(const std::string& field, const std::string& expected) {
    return Error("invalid type for field `" + field + "`: expected " + expected);
}

// The text, moved out of the document that is read.
std::string text_field(Json& v, const std::string& field) {
    if (!v.is_string()) throw type_error(field, "a string");
    return std::move(v.get_ref<std::string&>());
}

std::optional<std::string> optional_text(Json& v, const std::string& field) {
    if (v.is_null()) return std::nullopt;
    return text_field(v, field);
}

// Integers written without fraction or exponent are the only ones the parser
// stores as integer values.
uint32_t u32_field(const Json& v, const std::string& field) {
    if (v.is_number_unsigned() && v.get<uint64_t>() <= std::numeric_limits<uint32_t>::max())
        return static_cast<uint32_t>(v.get<uint64_t>());
    throw type_error(field, "an integer from 0 to 4294967295");
}

std::optional<int32_t> returncode_field(const Json& v) {
    if (v.is_null()) return std::nullopt;
    if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return static_cast<int32_t>(v.get<uint64_t>());
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        int64_t n = v.get<int64_t>();
        if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max())
            return static_cast<int32_t>(n);
    }
    throw type_error("returncode", "a 32-bit integer or null");
}


template <class J>
J task_json(const ResumeTask& t) {
    J j = J::object();
    j["id"] = t.id;
    j["status"] = t.status;
    j["created_at"] = t.created_at;
    j["agent"] = t.agent;
    j["resolved_bin"] = t.resolved_bin ? J(*t.resolved_bin) : J(nullptr);
    j["prompt"] = t.prompt;
    j["command"] = t.command;
    j["cwd"] = t.cwd;
    j["model"] = t.model ? J(*t.model) : J(nullptr);
    j["effort"] = t.effort ? J(*t.effort) : J(nullptr);
    j["conversation_id"] = t.conversation_id ? J(*t.conversation_id) : J(nullptr);
    j["continue_last"] = t.continue_last;
    j["note"] = t.note;
    j["attempts"] = t.attempts;
    j["max_attempts"] = t.max_attempts;
    J env = J::object();
    for (const auto& [k, v] : t.owner_env) env[k] = v;
    j["owner_env"] = std::move(env);
    j["log_file"] = t.log_file;
    j["started_at"] = t.started_at ? J(*t.started_at) : J(nullptr);
    j["completed_at"] = t.completed_at ? J(*t.completed_at) : J(nullptr);
    j["cancelled_at"] = t.cancelled_at ? J(*t.cancelled_at) : J(nullptr);
    j["returncode"] = t.returncode ? J(*t.returncode) : J(nullptr);
    j["elapsed_ms"] = t.elapsed_ms && std::isfinite(*t.elapsed_ms) ? J(*t.elapsed_ms) : J(nullptr);
    j["error"] = t.error ? J(*t.error) : J(nullptr);
    return j;
}

// read_resume_task, taking the texts out of `value` instead of copying them.
ResumeTask take_resume_task(Json& value) {
    if (!value.is_object()) throw Error("invalid type: expected struct ResumeTask");
    ResumeTask t;
    for (auto& [key, v] : value.items()) {
        if (key == "id") t.id = text_field(v, key);
        else if (key == "status") t.status = text_field(v, key);
        else if (key == "created_at") t.created_at = text_field(v, key);
        else if (key == "agent") t.agent = text_field(v, key);
        else if (key == "resolved_bin") {
            if (v.is_null()) continue;
            if (!v.is_array()) throw type_error(key, "an array of strings or null");
            std::vector<std::string> bin;
            for (Json& e : v) bin.push_back(text_field(e, key));
            t.resolved_bin = std::move(bin);
        } else if (key == "prompt") t.prompt = text_field(v, key);
        else if (key == "command") t.command = text_field(v, key);
        else if (key == "cwd") t.cwd = text_field(v, key);
        else if (key == "model") t.model = optional_text(v, key);
        else if (key == "effort") t.effort = optional_text(v, key);
        else if (key == "conversation_id") t.conversation_id = optional_text(v, key);
        else if (key == "continue_last") {
            if (!v.is_boolean()) throw type_error(key, "a boolean");
            t.continue_last = v.get<bool>();
        } else if (key == "note") t.note = text_field(v, key);
        else if (key == "attempts") t.attempts = u32_field(v, key);
        else if (key == "max_attempts") t.max_attempts = u32_field(v, key);
        else if (key == "owner_env") {
            if (!v.is_object()) throw type_error(key, "a map of strings");
            for (auto& [name, val] : v.items()) t.owner_env[name] = text_field(val, key);
        } else if (key == "log_file") t.log_file = text_field(v, key);
        else if (key == "started_at") t.started_at = optional_text(v, key);
        else if (key == "completed_at") t.completed_at = optional_text(v, key);
        else if (key == "cancelled_at") t.cancelled_at = optional_text(v, key);
        else if (key == "returncode") t.returncode = returncode_field(v);
        else if (key == "elapsed_ms") {
            if (v.is_null()) continue;
            if (!v.is_number()) throw type_error(key, "a number or null");
            t.elapsed_ms = v.get<double>();
        }
        // Any other key is dropped.
    }
    static const std::set<std::string_view> optional_fields = {"resolved_bin", "model",        "effort",
                                                               "conversation_id", "started_at", "completed_at",
                                                               "cancelled_at", "returncode",   "elapsed_ms",
                                                               "error"};
    for (const char* f : kFields)
        if (!optional_fields.count(f) && !value.contains(f)) throw Error(std::string("missing field `") + f + "`");
    if (value.contains("error")) t.error = optional_text(value["error"], "error");
    return t;
}

}  // namespace

ResumeTask read_resume_task(const Json& value) {
    Json copy = value;
    return take_resume_task(copy);
}

Json resume_task_to_json(const ResumeTask& task) { return task_json<Json>(task); }

namespace {

// One task's text in the file form: the element as the pretty-printed array
// holds it, indented one level, without the separator between elements.
std::string task_piece(const ResumeTask& task) {
    OrderedJson one = OrderedJson::array();
    one.push_back(task_json<OrderedJson>(task));
    const std::string text = one.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
    return text.substr(2, text.size() - 4);  // without "[\n" and "\n]"
}

// The pretty-printed array of the pieces, as nlohmann's dump(2) writes it,
// into `out` (its memory reused).
void join_pieces(const std::vector<std::string>& pieces, std::string& out) {
    out.clear();
    if (pieces.empty()) {
        out = "[]";
        return;
    }
    size_t size = 4;
    for (const std::string& p : pieces) size += p.size() + 2;
    out.reserve(size);
    out += "[\n";
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += ",\n";
        out += pieces[i];
    }
    out += "\n]";
}

}  // namespace

std::string queue_text(const std::vector<ResumeTask>& tasks) {
    std::vector<std::string> pieces;
    pieces.reserve(tasks.size());
    for (const ResumeTask& t : tasks) pieces.push_back(task_piece(t));
    std::string out;
    join_pieces(pieces, out);
    return out;
}

std::optional<std::vector<ResumeTask>> parse_queue_text(std::string_view text) {
    try {
        // A key given twice in a task is refused; in its owner_env the last one counts.
        Json doc = parse_json_strict_unique_to(text, 2);
        if (!doc.is_array()) return std::nullopt;
        std::vector<ResumeTask> out;
        out.reserve(doc.size());
        for (Json& v : doc) out.push_back(take_resume_task(v));
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string queue_path(const std::optional<std::string>& folder) {
    const fs::path root = to_path(action_log::ensure_config(folder).storage_dir);
    std::error_code ec;
    fs::create_directories(root / "continuation", ec);
    return path_text(root / "continuation" / "resume_queue.json");
}

namespace {

QueueRead unreadable_queue(const std::string& path, const std::string& cause) {
    return QueueRead{{}, "the resume queue '" + utf8_lossy(path) + "' cannot be read (" + cause +
                             "): it counts as empty, and the next change to the queue keeps it aside first"};
}

// Reads the file under its shared lock into `text` (its memory kept). The
// outcome when it is decided without parsing: no file, a blank one, one that
// cannot be read.
std::optional<QueueRead> read_queue_text(const std::string& path, std::string& text) {
    std::error_code ec;
    if (!fs::exists(fs::status(to_path(path), ec))) return QueueRead{};
    try {
        win32::FileLock lock(path, win32::FileLock::Mode::shared);
        if (!win32::read_file_if_exists(path, text)) return QueueRead{};
    } catch (const Error& e) {
        return unreadable_queue(path, e.full_message());
    } catch (const std::exception& e) {
        return unreadable_queue(path, e.what());
    }
    if (is_blank(text)) return QueueRead{};
    return std::nullopt;
}

// The tasks of content that is not blank, or why it holds none.
QueueRead parse_read(const std::string& path, const std::string& text) {
    if (!is_valid_utf8(text)) return unreadable_queue(path, "it is not UTF-8 text");
    std::optional<std::vector<ResumeTask>> tasks = parse_queue_text(text);
    if (!tasks) return unreadable_queue(path, "it holds no valid list of tasks");
    return {std::move(*tasks), std::nullopt};
}

}  // namespace

QueueFile::QueueFile(const std::optional<std::string>& folder) : path_(queue_path(folder)) {}

const QueueRead& QueueFile::read() {
    if (!present_text_) present_text_.emplace();
    std::string& text = *present_text_;
    if (std::optional<QueueRead> decided = read_queue_text(path_, text)) {
        seen_ = false;
        read_ = std::move(*decided);
        return read_;
    }
    if (seen_ && text == seen_text_) return read_;
    read_ = parse_read(path_, text);
    seen_ = !read_.problem;
    if (seen_) std::swap(seen_text_, text);
    return read_;
}

void QueueFile::update(const std::function<bool(std::vector<ResumeTask>&)>& change) {
    std::error_code ec;
    fs::create_directories(to_path(path_).parent_path(), ec);
    if (ec) throw Error(error_code_text(ec));
    // As win32::update_parsed, with the tasks of the content seen last taken as
    // they are, and both texts kept in the memory of the last change.
    std::vector<ResumeTask> tasks;
    win32::FileUpdate update;
    update.change = [&](const std::optional<std::string>& present,
                        const win32::FileLock&) -> std::optional<std::string> {
        const bool blank = !present || present->find_first_not_of(" \t\r\n") == std::string::npos;
        bool unreadable = false;
        if (!blank) {
            if (seen_ && *present == seen_text_) {
                tasks = std::move(read_.tasks);
            } else if (auto parsed = is_valid_utf8(*present) ? parse_queue_text(*present) : std::nullopt) {
                tasks = std::move(*parsed);
            } else {
                unreadable = true;
            }
        }
        // Known again only once the file holds what the change made.
        seen_ = false;
        if (!change(tasks)) return std::nullopt;
        if (unreadable) win32::keep_unreadable(path_, *present);
        std::string next = std::move(seen_text_);
        print(tasks, next);
        return next;
    };
    update.written = [&] {
        seen_ = true;
        read_ = {std::move(tasks), std::nullopt};
    };
    update.read_context = update.write_context = "Failed to open JSON file '" + path_ + "'";
    update.present_text = &present_text_;
    update.written_text = &seen_text_;
    win32::update_file(path_, update);
}

void QueueFile::print(const std::vector<ResumeTask>& tasks, std::string& out) {
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (i < printed_.size() && printed_[i] == tasks[i]) continue;
        std::string piece = task_piece(tasks[i]);
        if (i < printed_.size()) {
            printed_[i] = tasks[i];
            pieces_[i] = std::move(piece);
        } else {
            printed_.push_back(tasks[i]);
            pieces_.push_back(std::move(piece));
        }
    }
    printed_.resize(tasks.size());
    pieces_.resize(tasks.size());
    join_pieces(pieces_, out);
}

QueueRead read_queue(const std::optional<std::string>& folder) {
    const std::string path = queue_path(folder);
    std::string text;
    if (std::optional<QueueRead> decided = read_queue_text(path, text)) return std::move(*decided);
    return parse_read(path, text);
}

std::vector<ResumeTask> load_queue(const std::optional<std::string>& folder) {
    return std::move(read_queue(folder).tasks);
}

void update_queue(const std::function<bool(std::vector<ResumeTask>&)>& change, const std::optional<std::string>& folder) {
    QueueFile(folder).update(change);
}

void save_queue(const std::vector<ResumeTask>& tasks, const std::optional<std::string>& folder) {
    update_queue(
        [&](std::vector<ResumeTask>& list) {
            list = tasks;
            return true;
        },
        folder);
}

}  // namespace tovak::resume
