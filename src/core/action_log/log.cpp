// The action audit log: record building, redaction, caller and category, append.
#include <cmath>
#include <system_error>
#include <unordered_map>

#include "backend/files.h"
#include "backend/local_time.h"
#include "backend/user_env.h"
#include "core/action_log/action_log.h"
#include "core/router/router.h"
#include "support/error.h"
#include "support/paths.h"
#include "support/time.h"
#include "support/unicode.h"
#include "support/url_secrets.h"

namespace tovak::action_log {

namespace {

bool takes_secret_word(const std::string& lower) {
    return lower == "-p" || lower == "--pass" || lower == "--user" || lower == "--token" || lower == "--secret" ||
           lower == "--password";
}

bool takes_secret_joined(const std::string& lower) { return lower != "-p" && takes_secret_word(lower); }

double round_epoch(const Timestamp& t) {
    if (t.seconds < 0) return 0;
    const double secs = static_cast<double>(t.seconds) + static_cast<double>(t.nanos) / 1e9;
    return std::round(secs * 1000.0) / 1000.0;
}

}  // namespace

std::string action_log_path(const std::optional<std::string>& root) {
    const fs::path logs = to_path(root ? *root : storage_root()) / "logs";
    std::error_code ec;
    fs::create_directories(logs, ec);
    return path_text(logs / "action_history.jsonl");
}

std::vector<std::string> redact_args(const std::vector<std::string>& argv) {
    std::vector<std::string> out;
    out.reserve(argv.size());
    bool redact_next = false;
    for (const auto& word : argv) {
        if (redact_next) {
            out.emplace_back(kRedactedMark);
            redact_next = false;
            continue;
        }
        if (const size_t eq = word.find('='); eq != std::string::npos) {
            const std::string name = word.substr(0, eq);
            if (takes_secret_joined(to_lower_unicode(name))) {
                out.push_back(name + "=" + kRedactedMark);
                continue;
            }
        }
        out.push_back(mask_url_secrets(word));
        if (takes_secret_word(to_lower_unicode(word))) redact_next = true;
    }
    return out;
}

std::string category_of(std::string_view command) {
    const std::string_view first = first_word(command);
    if (first.empty()) return "other";
    const std::string word = to_lower_unicode(first);
    static const std::unordered_map<std::string, std::string> aliases = {
        {"win", "window"}, {"proc", "process"}, {"task", "route"}, {"remote", "view"}, {"browser", "web"}};
    auto it = aliases.find(word);
    return it == aliases.end() ? word : it->second;
}

std::string caller_from_table(const std::vector<win32::ProcessEntry>& table, uint32_t self_pid) {
    std::unordered_map<uint32_t, const win32::ProcessEntry*> by_pid;
    for (const auto& p : table) by_pid.emplace(p.pid, &p);
    auto self = by_pid.find(self_pid);
    if (self == by_pid.end()) return "cli";
    static const std::pair<const char*, const char*> kKnown[] = {
        {"claude", "claude-code"}, {"codex", "codex"},           {"agy", "agy"},
        {"antigravity", "agy"},    {"svchost", "boot-scheduler"}, {"taskeng", "boot-scheduler"},
        {"systemd", "boot-scheduler"}};
    const win32::ProcessEntry* current = self->second;
    std::optional<std::string> first_name;
    for (int depth = 0; depth < 7; ++depth) {
        // a process that is its own parent (pid 0 on Windows) has no parent
        if (current->parent_pid == current->pid) break;
        auto parent = by_pid.find(current->parent_pid);
        if (parent == by_pid.end()) break;
        current = parent->second;
        const std::string name = to_lower_unicode(current->exe_name);
        if (!first_name) first_name = name;
        for (const auto& [needle, caller] : kKnown) {
            if (name.find(needle) != std::string::npos) return caller;
        }
    }
    return first_name.value_or("cli");
}

std::string detect_caller() {
    if (auto v = win32::env_var("TOVAK_CALLER"); v && !is_blank(*v)) return *v;
    // The walk below looks at no more than seven ancestors.
    const uint32_t self = win32::current_process_id();
    return caller_from_table(win32::process_ancestry(self, 8), self);
}

Json append_action(const std::string& command, const std::vector<std::string>& argv, bool ok, double elapsed_ms,
                   const std::string& summary, const std::string& error, const std::optional<Json>& details,
                   const std::optional<std::string>& root) {
    const std::string path = action_log_path(ensure_config_file(root));
    const Timestamp now = now_timestamp();
    Json record = Json::object();
    record["timestamp"] = rfc3339_local(now);
    record["epoch"] = round_epoch(now);
    record["caller"] = detect_caller();
    record["category"] = category_of(command);
    record["command"] = command;
    if (record["category"] == "route") {
        // A goal may hold a password written into it, or the very credential
        // the run resolved from the environment.
        const std::vector<std::string>& known = router::remembered_run_secrets();
        std::vector<std::string> masked;
        for (const std::string& word : argv)
            masked.push_back(router::mask_goal_secrets(router::scrub_secrets(word, known)));
        record["argv"] = redact_args(masked);
    } else {
        record["argv"] = redact_args(argv);
    }
    record["ok"] = ok;
    record["elapsed_ms"] = round_ms(elapsed_ms);
    record["summary"] = summary;
    if (!error.empty())
        record["error"] = mask_url_secrets(router::scrub_secrets(error, router::remembered_run_secrets()));
    if (details) record["details"] = *details;
    // A last line cut short (a full disk, a hand edit) is ended first, so that
    // this record stays a line of its own.
    const std::string line = to_compact(record) + "\n";
    if (!win32::append_lines(path, line)) win32::append_file(path, line);
    return record;
}

}  // namespace tovak::action_log
