#pragma once
// A task as the resume queue file holds it, for the Wine tests that write the
// queue themselves.
#include <string>

#include <nlohmann/json.hpp>

namespace tovak::test {

// A pending task that has not run, every field given (Windows paths): a
// command task of no command, one attempt allowed; a case sets what it needs.
inline nlohmann::json queued_task(const std::string& id, const std::string& cwd, const std::string& log_file) {
    return {{"id", id},
            {"status", "pending"},
            {"created_at", "2026-01-01T00:00:00+00:00"},
            {"agent", "command"},
            {"resolved_bin", nullptr},
            {"prompt", ""},
            {"command", ""},
            {"cwd", cwd},
            {"model", nullptr},
            {"effort", nullptr},
            {"conversation_id", nullptr},
            {"continue_last", false},
            {"note", ""},
            {"attempts", 0},
            {"max_attempts", 1},
            {"owner_env", nlohmann::json::object()},
            {"log_file", log_file},
            {"started_at", nullptr},
            {"completed_at", nullptr},
            {"cancelled_at", nullptr},
            {"returncode", nullptr},
            {"elapsed_ms", nullptr},
            {"error", nullptr}};
}

}  // namespace tovak::test
