#pragma once
// The storage root with its configuration file, and the action audit log:
// one JSON line per command in logs/action_history.jsonl, with queries.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/proc_table.h"
#include "support/json.h"

namespace tovak::action_log {

// ---- Storage root and config.json (storage.cpp) ----

struct AppConfig {
    std::string version;      // "2.0.0" for a new record
    std::string storage_dir;  // the storage root it belongs to
    std::string updated_at;   // RFC 3339 local time with offset
};

// QUILLON_POINTER (trimmed), else storage_pointer.json in the default folder
// (which is created). Never fails.
std::string storage_pointer_path();
// The pointer file's `storage_dir`, else QUILLON_STORAGE_DIR (trimmed), else the
// default folder; created with its parents. Never fails.
std::string storage_root();
// config.json of `root` (or of storage_root()), written with a default record
// when missing. An unreadable or invalid file is left alone and the default
// record stands in. Never fails.
AppConfig ensure_config(const std::optional<std::string>& root = std::nullopt);
// The same without reading the file: the storage folder `root` (or
// storage_root()), as ensure_config() reports it, its config.json written when
// missing. Never fails.
std::string ensure_config_file(const std::optional<std::string>& root = std::nullopt);
// Replaces a config.json whole under its lock (pretty JSON in field order);
// present content that does not parse is kept beside it first.
void write_app_config(const std::string& path, const AppConfig& config);
Json app_config_to_json(const AppConfig& config);
// `log set-dir`: makes `path` the storage root (pointer file and its config.json);
// a relative path is stored made absolute against the working folder.
AppConfig set_storage_dir(const std::string& path);

// `log config`: `storage_dir` and `config` (the configuration is fetched first),
// `storage_writable` (whether the audit log there can be written) and, when it
// cannot, `storage_error` naming the log and the cause.
Json log_config();
// `log set-dir`: `updated` true and the new `config`.
Json log_set_dir(const std::string& path);

// The file forms, exposed for tests.
std::string app_config_text(const AppConfig& config);
std::optional<AppConfig> parse_app_config(std::string_view text);

// ---- The audit log (log.cpp) ----

// logs/action_history.jsonl under `root` (or storage_root()); creates logs/.
std::string action_log_path(const std::optional<std::string>& root = std::nullopt);

// Builds the record and appends it as one compact line. Returns the record;
// throws tovak::Error when the log cannot be opened or written.
Json append_action(const std::string& command, const std::vector<std::string>& argv, bool ok, double elapsed_ms,
                   const std::string& summary, const std::string& error, const std::optional<Json>& details,
                   const std::optional<std::string>& root);

// Secret option values replaced by "***REDACTED***", and so are the secrets
// of the addresses inside a word (mask_url_secrets: viewer addresses carry a
// token, sites put keys and passwords in queries and fragments).
std::vector<std::string> redact_args(const std::vector<std::string>& argv);
// The command family of a command string ("win list" -> "window").
std::string category_of(std::string_view command);
// TOVAK_CALLER, else the nearest known agent among the ancestor processes.
std::string detect_caller();
// The process walk of detect_caller over a table.
std::string caller_from_table(const std::vector<win32::ProcessEntry>& table, uint32_t self_pid);

// ---- Queries (query.cpp) ----

Json query_log(uint64_t limit, const std::optional<std::string>& grep, const std::optional<std::string>& category,
               bool errors, const std::optional<std::string>& since);
Json log_stats();
// Moves a non-empty log to action_history_<local time>.jsonl and starts an empty one.
Json clear_log();

}  // namespace tovak::action_log
