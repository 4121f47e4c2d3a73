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

constexpr std::string_view kFields[] = {"id",           "status",         "created_at", "agent",        "resolved_bin",
                                        "prompt",       "command",        "cwd",        "model",        "effort",
                                        "conversation_id", "continue_last", "note",     "attempts",     "max_attempts",
                                        "owner_env",    "log_file",       "started_at", "completed_at", "cancelled_at",
                                        "returncode",   "elapsed_ms",     "error"};

// A field's place in kFields.
constexpr int field_index(std::string_view name) {
    for (size_t i = 0; i < std::size(kFields); ++i)
        if (kFields[i] == name) return static_cast<int>(i);
    return -1;
}
constexpr uint32_t field_bit(std::string_view name) { return uint32_t{1} << field_index(name); }

// The fields a stored task may lack; without any other it is refused.
constexpr uint32_t kOptionalFields = field_bit("resolved_bin") | field_bit("model") | field_bit("effort") |
                                     field_bit("conversation_id") | field_bit("started_at") |
                                     field_bit("completed_at") | field_bit("cancelled_at") | field_bit("returncode") |
                                     field_bit("elapsed_ms") | field_bit("error");
constexpr uint32_t kAllFields = (uint32_t{1} << std::size(kFields)) - 1;
static_assert(std::size(kFields) < 32);

Error type_error(const std::string& field, const std::string& expected) {
    return Error("invalid type for field `" + field + "`: expected " + expected);
}

std::string text_field(const Json& v, const std::string& field) {
    if (!v.is_string()) throw type_error(field, "a string");
    return v.get<std::string>();
}

std::optional<std::string> optional_text(const Json& v, const std::string& field) {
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

}  // namespace

ResumeTask read_resume_task(const Json& value) {
    if (!value.is_object()) throw Error("invalid type: expected struct ResumeTask");
    ResumeTask t;
    for (const auto& [key, v] : value.items()) {
        if (key == "id") t.id = text_field(v, key);
        else if (key == "status") t.status = text_field(v, key);
        else if (key == "created_at") t.created_at = text_field(v, key);
        else if (key == "agent") t.agent = text_field(v, key);
        else if (key == "resolved_bin") {
            if (v.is_null()) continue;
            if (!v.is_array()) throw type_error(key, "an array of strings or null");
            std::vector<std::string> bin;
            for (const Json& e : v) bin.push_back(text_field(e, key));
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
            for (const auto& [name, val] : v.items()) t.owner_env[name] = text_field(val, key);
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
    for (std::string_view f : kFields)
        if (!(kOptionalFields & field_bit(f)) && !value.contains(f))
            throw Error("missing field `" + std::string(f) + "`");
    if (value.contains("error")) t.error = optional_text(value["error"], "error");
    return t;
}

namespace {

// The file form read straight into records, by the rules of
// read_resume_task and with a key given twice in a task refused (in its
// owner_env the last one counts), without building the document first: a
// pass reads a queue of thousands of finished tasks.
class QueueReader {
public:
    bool null() { return value(Kind::null); }
    bool boolean(bool v) {
        flag_ = v;
        return value(Kind::boolean);
    }
    bool number_integer(Json::number_integer_t v) {
        integer_ = v;
        return value(Kind::integer);
    }
    bool number_unsigned(Json::number_unsigned_t v) {
        unsigned_ = v;
        return value(Kind::unsigned_integer);
    }
    bool number_float(Json::number_float_t v, const Json::string_t&) {
        float_ = v;
        return value(Kind::floating);
    }
    bool string(Json::string_t& v) {
        text_ = &v;
        return value(Kind::string);
    }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) {
        if (open_.empty() || open_.size() >= kMaxJsonDepth) return false;
        switch (open_.back()) {
            case In::list:
                task_ = ResumeTask();
                present_ = 0;
                other_keys_.clear();
                return enter(In::task);
            case In::task:
                if (field_ == kUnknown) return enter(In::skipped);
                return field_ == kOwnerEnv && enter(In::env);
            case In::skipped: return enter(In::skipped);
            default: return false;
        }
    }
    bool end_object() {
        if (open_.back() == In::task) {
            if ((present_ | kOptionalFields) != kAllFields) return false;
            tasks_.push_back(std::move(task_));
        }
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        if (open_.size() >= kMaxJsonDepth) return false;
        if (open_.empty()) return enter(In::list);
        switch (open_.back()) {
            case In::task:
                if (field_ == kUnknown) return enter(In::skipped);
                if (field_ != kResolvedBin) return false;
                task_.resolved_bin.emplace();
                return enter(In::bin);
            case In::skipped: return enter(In::skipped);
            default: return false;
        }
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }
    bool key(Json::string_t& k) {
        switch (open_.back()) {
            case In::task: {
                field_ = field_index(k);
                if (field_ == kUnknown) return other_keys_.insert(k).second;
                const uint32_t bit = uint32_t{1} << field_;
                if (present_ & bit) return false;
                present_ |= bit;
                return true;
            }
            case In::env: env_name_ = k; return true;
            default: return true;
        }
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    std::vector<ResumeTask> take() { return std::move(tasks_); }

private:
    enum class Kind { null, boolean, integer, unsigned_integer, floating, string };
    enum class In { list, task, bin, env, skipped };
    static constexpr int kUnknown = -1;
    static constexpr int kResolvedBin = field_index("resolved_bin");
    static constexpr int kOwnerEnv = field_index("owner_env");

    bool enter(In in) {
        open_.push_back(in);
        return true;
    }
    // A value that is no array or object, in the place it stands.
    bool value(Kind kind) {
        if (open_.empty()) return false;
        switch (open_.back()) {
            case In::skipped: return true;
            case In::bin:
                if (kind != Kind::string) return false;
                task_.resolved_bin->push_back(std::move(*text_));
                return true;
            case In::env:
                if (kind != Kind::string) return false;
                task_.owner_env[env_name_] = std::move(*text_);
                return true;
            case In::task: return field(kind);
            default: return false;
        }
    }
    // The value of the task's field `field_`.
    bool field(Kind kind) {
        ResumeTask& t = task_;
        switch (field_) {
            case kUnknown: return true;
            case field_index("id"): return set_text(kind, t.id);
            case field_index("status"): return set_text(kind, t.status);
            case field_index("created_at"): return set_text(kind, t.created_at);
            case field_index("agent"): return set_text(kind, t.agent);
            case field_index("resolved_bin"): return kind == Kind::null;  // or a list: start_array
            case field_index("prompt"): return set_text(kind, t.prompt);
            case field_index("command"): return set_text(kind, t.command);
            case field_index("cwd"): return set_text(kind, t.cwd);
            case field_index("model"): return set_optional_text(kind, t.model);
            case field_index("effort"): return set_optional_text(kind, t.effort);
            case field_index("conversation_id"): return set_optional_text(kind, t.conversation_id);
            case field_index("continue_last"):
                t.continue_last = flag_;
                return kind == Kind::boolean;
            case field_index("note"): return set_text(kind, t.note);
            case field_index("attempts"): return set_count(kind, t.attempts);
            case field_index("max_attempts"): return set_count(kind, t.max_attempts);
            case field_index("owner_env"): return false;  // a map only: start_object
            case field_index("log_file"): return set_text(kind, t.log_file);
            case field_index("started_at"): return set_optional_text(kind, t.started_at);
            case field_index("completed_at"): return set_optional_text(kind, t.completed_at);
            case field_index("cancelled_at"): return set_optional_text(kind, t.cancelled_at);
            case field_index("returncode"): return set_exit_code(kind, t.returncode);
            case field_index("elapsed_ms"): return set_elapsed(kind, t.elapsed_ms);
            case field_index("error"): return set_optional_text(kind, t.error);
            default: return false;
        }
    }
    bool set_text(Kind kind, std::string& out) {
        if (kind != Kind::string) return false;
        out = std::move(*text_);
        return true;
    }
    bool set_optional_text(Kind kind, std::optional<std::string>& out) {
        if (kind == Kind::null) return true;
        if (kind != Kind::string) return false;
        out = std::move(*text_);
        return true;
    }
    // Integers written without fraction or exponent are the only ones the
    // lexer gives as integers (negative ones as signed).
    bool set_count(Kind kind, uint32_t& out) const {
        if (kind != Kind::unsigned_integer || unsigned_ > std::numeric_limits<uint32_t>::max()) return false;
        out = static_cast<uint32_t>(unsigned_);
        return true;
    }
    bool set_exit_code(Kind kind, std::optional<int32_t>& out) const {
        constexpr int64_t low = std::numeric_limits<int32_t>::min(), high = std::numeric_limits<int32_t>::max();
        if (kind == Kind::null) return true;
        if (kind == Kind::unsigned_integer && unsigned_ <= static_cast<uint64_t>(high)) {
            out = static_cast<int32_t>(unsigned_);
            return true;
        }
        if (kind == Kind::integer && integer_ >= low && integer_ <= high) {
            out = static_cast<int32_t>(integer_);
            return true;
        }
        return false;
    }
    bool set_elapsed(Kind kind, std::optional<double>& out) const {
        switch (kind) {
            case Kind::null: return true;
            case Kind::integer: out = static_cast<double>(integer_); return true;
            case Kind::unsigned_integer: out = static_cast<double>(unsigned_); return true;
            case Kind::floating: out = float_; return true;
            default: return false;
        }
    }

    std::vector<In> open_;  // the arrays and objects open, outermost first
    std::vector<ResumeTask> tasks_;
    ResumeTask task_;                    // the task being read
    uint32_t present_ = 0;               // its fields read so far, as bits by their place in kFields
    std::set<std::string> other_keys_;  // and its other keys
    int field_ = kUnknown;               // the field whose value comes next
    std::string env_name_;               // the owner_env entry whose value comes next
    bool flag_ = false;
    Json::number_integer_t integer_ = 0;
    Json::number_unsigned_t unsigned_ = 0;
    Json::number_float_t float_ = 0;
    Json::string_t* text_ = nullptr;
};

}  // namespace

Json resume_task_to_json(const ResumeTask& task) { return task_json<Json>(task); }

namespace {

// A value as nlohmann's dump writes it: a text escaped, with bytes that are
// not UTF-8 replaced; a number in its shortest form, a fraction always shown.
void append_value(std::string& out, const Json& value) {
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One task's text in the file form: the element as nlohmann's dump(2) of the
// array writes it, indented one level, without the separator between
// elements. Written field by field: a pass prints thousands.
std::string task_piece(const ResumeTask& t) {
    std::string out;
    out.reserve(1024);
    out += "  {";
    bool first = true;
    auto key = [&](std::string_view name) {
        out += first ? "\n    \"" : ",\n    \"";
        first = false;
        out += name;
        out += "\": ";
    };
    auto text = [&](std::string_view name, const std::string& value) {
        key(name);
        append_value(out, Json(value));
    };
    auto optional_text = [&](std::string_view name, const std::optional<std::string>& value) {
        key(name);
        if (value) append_value(out, Json(*value));
        else out += "null";
    };
    // The entries of a list or map, one a line, one level deeper.
    auto entry = [&](size_t i) { out += i ? ",\n      " : "\n      "; };

    text("id", t.id);
    text("status", t.status);
    text("created_at", t.created_at);
    text("agent", t.agent);
    key("resolved_bin");
    if (!t.resolved_bin) {
        out += "null";
    } else if (t.resolved_bin->empty()) {
        out += "[]";
    } else {
        out += "[";
        for (size_t i = 0; i < t.resolved_bin->size(); ++i) {
            entry(i);
            append_value(out, Json((*t.resolved_bin)[i]));
        }
        out += "\n    ]";
    }
    text("prompt", t.prompt);
    text("command", t.command);
    text("cwd", t.cwd);
    optional_text("model", t.model);
    optional_text("effort", t.effort);
    optional_text("conversation_id", t.conversation_id);
    key("continue_last");
    out += t.continue_last ? "true" : "false";
    text("note", t.note);
    key("attempts");
    out += std::to_string(t.attempts);
    key("max_attempts");
    out += std::to_string(t.max_attempts);
    key("owner_env");
    if (t.owner_env.empty()) {
        out += "{}";
    } else {
        out += "{";
        size_t i = 0;
        for (const auto& [name, value] : t.owner_env) {
            entry(i++);
            append_value(out, Json(name));
            out += ": ";
            append_value(out, Json(value));
        }
        out += "\n    }";
    }
    text("log_file", t.log_file);
    optional_text("started_at", t.started_at);
    optional_text("completed_at", t.completed_at);
    optional_text("cancelled_at", t.cancelled_at);
    key("returncode");
    out += t.returncode ? std::to_string(*t.returncode) : "null";
    key("elapsed_ms");
    if (t.elapsed_ms && std::isfinite(*t.elapsed_ms)) append_value(out, Json(*t.elapsed_ms));
    else out += "null";
    optional_text("error", t.error);
    out += "\n  }";
    return out;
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
    // As parse_json_strict: no byte-order mark, and no NUL byte, which the
    // parser would take for the end of the text.
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return std::nullopt;
    try {
        QueueReader reader;
        if (!Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json, true)) return std::nullopt;
        return reader.take();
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
