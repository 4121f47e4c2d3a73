// The storage root, its pointer file and config.json.
#include <functional>
#include <system_error>

#include "backend/files.h"
#include "backend/local_time.h"
#include "backend/user_env.h"
#include "core/action_log/action_log.h"
#include "core/session/session.h"
#include "support/error.h"
#include "support/json_strict.h"
#include "support/paths.h"
#include "support/time.h"
#include "support/unicode.h"

namespace tovak::action_log {

namespace {

std::optional<std::string> env_setting(const char* name) {
    auto v = win32::env_var(name);
    if (!v) return std::nullopt;
    const std::string_view t = trim_unicode(*v);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

void create_folder_or_throw(const std::string& path) {
    std::error_code ec;
    fs::create_directories(to_path(path), ec);
    if (ec) throw Error(error_code_text(ec));
}

void create_folder_quietly(const std::string& path) {
    std::error_code ec;
    fs::create_directories(to_path(path), ec);
}

void create_parent_folder(const std::string& path) {
    const fs::path p = to_path(path);
    if (!p.has_parent_path()) return;
    const std::string folder = path_text(p.parent_path());
    with_context("Cannot create the folder '" + utf8_lossy(folder) + "' of '" + utf8_lossy(path) + "'",
                 [&] { create_folder_or_throw(folder); });
}

bool is_json(std::string_view text) {
    try {
        parse_json_strict(text, true);
        return true;
    } catch (const Error&) {
        return false;
    }
}

bool is_app_config(std::string_view text) { return parse_app_config(text).has_value(); }

// A pretty JSON file replaced whole; content that does not parse is kept beside it.
void write_json_file(const std::string& path, const std::string& text,
                     const std::function<bool(std::string_view)>& readable) {
    create_parent_folder(path);
    session::replace_state_file(path, text, readable);
}

// Writes the default record unless a config.json has appeared meanwhile; true when written.
bool create_config(const std::string& path, const AppConfig& config) {
    create_parent_folder(path);
    return win32::create_file_if_missing(path, app_config_text(config),
                                         "Failed to open JSON file '" + utf8_lossy(path) + "'");
}

// Relative paths are made absolute now, so that every working folder finds the same root.
std::string absolute_text(const std::string& path) {
    const fs::path p = to_path(path);
    if (path.empty() || !p.is_relative()) return path;
    std::error_code ec;
    const fs::path absolute = fs::absolute(p, ec);
    return ec ? path : path_text(absolute.lexically_normal());
}

// Whether the audit log of `root` can be written: its folder made and the log
// opened for appending (nothing is written). The reason when it cannot.
std::optional<std::string> storage_problem(const std::string& root) {
    std::string log;
    try {
        log = action_log_path(root);
        win32::append_file(log, "");
        return std::nullopt;
    } catch (const Error& e) {
        return "Cannot write the action log '" + utf8_lossy(log.empty() ? root : log) + "': " + e.full_message();
    }
}

std::optional<std::string> pointer_target() {
    const std::string pointer = storage_pointer_path();
    if (!is_regular_file(pointer)) return std::nullopt;
    try {
        const Json doc = parse_json_strict(session::read_text_locked(pointer), true);
        if (!doc.is_object()) return std::nullopt;
        auto it = doc.find("storage_dir");
        if (it == doc.end() || !it->is_string()) return std::nullopt;
        std::string dir = it->get<std::string>();
        if (is_blank(dir)) return std::nullopt;
        return dir;  // surrounding white space kept, as stored
    } catch (const Error&) {
        return std::nullopt;
    }
}

AppConfig default_config(const std::string& root) {
    return AppConfig{"2.0.0", root, rfc3339_local(now_timestamp())};
}

}  // namespace

std::string storage_pointer_path() {
    if (auto p = env_setting("QUILLON_POINTER")) return *p;
    const std::string folder = session::default_folder();
    create_folder_quietly(folder);
    return path_text(to_path(folder) / "storage_pointer.json");
}

std::string storage_root() {
    std::string root;
    if (auto p = pointer_target()) {
        root = *p;
    } else if (auto e = env_setting("QUILLON_STORAGE_DIR")) {
        root = *e;
    } else {
        root = session::default_folder();
    }
    create_folder_quietly(root);
    return root;
}

std::string app_config_text(const AppConfig& c) {
    OrderedJson j = OrderedJson::object();
    j["version"] = c.version;
    j["storage_dir"] = c.storage_dir;
    j["updated_at"] = c.updated_at;
    return j.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

std::optional<AppConfig> parse_app_config(std::string_view text) {
    try {
        const Json doc = parse_json_strict(text);
        if (!doc.is_object()) return std::nullopt;
        AppConfig c;
        for (auto [key, field] : {std::pair{"version", &c.version}, std::pair{"storage_dir", &c.storage_dir},
                                  std::pair{"updated_at", &c.updated_at}}) {
            auto it = doc.find(key);
            if (it == doc.end() || !it->is_string()) return std::nullopt;
            *field = it->get<std::string>();
        }
        return c;
    } catch (const Error&) {
        return std::nullopt;
    }
}

namespace {

struct ConfigFile {
    std::string path;
    bool readable = false;  // a file written before this call is there
    AppConfig fallback;     // what stands in for it otherwise (the record written when it was missing)
};

// config.json of `root`, written with the default record when missing.
ConfigFile config_file_of(const std::string& root) {
    create_folder_quietly(root);
    ConfigFile file{path_text(to_path(root) / "config.json"), false, {}};
    if (is_regular_file(file.path)) {
        file.readable = true;
        return file;
    }
    file.fallback = default_config(utf8_lossy(root));
    bool created = false;
    try {
        created = create_config(file.path, file.fallback);
    } catch (const Error&) {
    }
    file.readable = !created && is_regular_file(file.path);
    return file;
}

}  // namespace

std::string ensure_config_file(const std::optional<std::string>& root_opt) {
    const std::string root = root_opt ? *root_opt : storage_root();
    config_file_of(root);
    return utf8_lossy(root);
}

AppConfig ensure_config(const std::optional<std::string>& root_opt) {
    const std::string root = root_opt ? *root_opt : storage_root();
    const ConfigFile file = config_file_of(root);
    if (!file.readable) return file.fallback;
    const std::string& path = file.path;
    const AppConfig fallback = default_config(utf8_lossy(root));
    std::string text;
    try {
        text = session::read_text_locked(path);
    } catch (const Error&) {
        return fallback;
    }
    std::optional<AppConfig> parsed = parse_app_config(text);
    if (!parsed) return fallback;
    parsed->storage_dir = utf8_lossy(root);
    return *parsed;
}

void write_app_config(const std::string& path, const AppConfig& config) {
    write_json_file(path, app_config_text(config), is_app_config);
}

Json app_config_to_json(const AppConfig& c) {
    return Json{{"version", c.version}, {"storage_dir", c.storage_dir}, {"updated_at", c.updated_at}};
}

AppConfig set_storage_dir(const std::string& given) {
    const std::string path = absolute_text(given);
    with_context("Cannot create the storage folder '" + utf8_lossy(path) + "'", [&] { create_folder_or_throw(path); });
    // The new root takes its config.json and its audit log before the pointer
    // names it: a pointer to a folder that cannot be written would lose every
    // later record, so a failure here leaves the pointer where it was.
    AppConfig config = ensure_config(path);
    config.storage_dir = utf8_lossy(path);
    config.updated_at = rfc3339_local(now_timestamp());
    write_app_config(path_text(to_path(path) / "config.json"), config);
    if (const std::optional<std::string> problem = storage_problem(path)) throw Error(*problem);
    OrderedJson pointer = OrderedJson::object();
    pointer["storage_dir"] = config.storage_dir;
    write_json_file(storage_pointer_path(), pointer.dump(2, ' ', false, OrderedJson::error_handler_t::replace),
                    is_json);
    return config;
}

Json log_config() {
    const AppConfig config = ensure_config();
    const std::string root = storage_root();
    const std::optional<std::string> problem = storage_problem(root);
    Json out{{"storage_dir", utf8_lossy(root)},
             {"config", app_config_to_json(config)},
             {"storage_writable", !problem}};
    if (problem) out["storage_error"] = *problem;
    return out;
}

Json log_set_dir(const std::string& path) {
    return Json{{"updated", true}, {"config", app_config_to_json(set_storage_dir(path))}};
}

}  // namespace tovak::action_log
