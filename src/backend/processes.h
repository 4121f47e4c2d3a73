#pragma once
// The running processes: listing with memory, CPU share and window titles, and
// ending them by pid or name, optionally with their descendants.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/json.h"

namespace tovak::win32_apps {

struct ProcessInfo {
    uint32_t pid = 0;
    std::string name;
    std::string exe;        // empty when the path cannot be read
    double memory_mb = 0;   // working set in MiB, one decimal
    float cpu_percent = 0;  // average share since the process started
    std::vector<std::string> window_titles;
};

// One row of the process table as the system gives it.
struct ProcessRecord {
    uint32_t pid = 0;
    uint32_t parent_pid = 0;
    std::string name;
    std::string exe;
    uint64_t working_set_bytes = 0;
    uint64_t cpu_time = 0;  // kernel + user time, in the unit of `system_time`
    uint64_t start_time = 0;  // creation time in any increasing unit; 0 when unknown
};

// One read of the process table.
struct ProcessSnapshot {
    std::vector<ProcessRecord> processes;
    uint64_t system_time = 0;  // all processors' kernel (idle included) + user time
    uint32_t processor_count = 1;
};

// A visible top-level window's owner and title, in enumeration order.
struct WindowOwner {
    uint32_t pid = 0;
    std::string title;
};

// --- the operations of `process list` and `process kill` ---

// Never fails: what cannot be read stays empty.
std::vector<ProcessInfo> list_processes(const std::optional<std::string>& query, bool windowed,
                                        const std::string& sort, uint64_t limit);
Json processes_to_json(const std::vector<ProcessInfo>& processes);
// {target, killed_pids, count, skipped_pids}; throws "No running process
// matching '<target>'". This process and its ancestors are never ended: they
// are listed under skipped_pids instead.
Json kill_process(const std::string& target, bool tree);

// --- operating-system parts (win32_apps/ and posix/) ---

ProcessSnapshot process_snapshot();
// Ends one process; true when it is gone.
bool terminate_pid(uint32_t pid);

// The owners and titles of the visible top-level windows (the window
// backend's default listing); nothing when the listing fails.
std::vector<WindowOwner> visible_window_owners();

// --- pure parts ---

double memory_mb(uint64_t bytes);
float cpu_percent(uint64_t process_time, uint64_t system_time, uint32_t processor_count);

// Filters, sorts and limits the snapshot as `process list` does.
std::vector<ProcessInfo> select_processes(const ProcessSnapshot& snapshot, const std::vector<WindowOwner>& windows,
                                          const std::optional<std::string>& query, bool windowed,
                                          const std::string& sort, uint64_t limit);

// A target that is a decimal number fitting 32 bits ("+" allowed): the pid.
std::optional<uint32_t> parse_pid(const std::string& trimmed);
// The pids a kill target matches, in table order: a number only as a pid, any
// other text as a case-insensitive part of the name.
std::vector<uint32_t> match_kill_target(const ProcessSnapshot& snapshot, const std::string& target);
// With `tree`, every descendant comes before its ancestors. A process started
// before its recorded parent is not its child (the parent's pid was reused).
std::vector<uint32_t> kill_order(const ProcessSnapshot& snapshot, const std::vector<uint32_t>& matched, bool tree);
// `self` and the chain of its parents as the snapshot links them (a parent
// that started after its child is a reused pid and ends the chain).
std::set<uint32_t> self_and_ancestors(const ProcessSnapshot& snapshot, uint32_t self);
// The whole kill with an injected way to end one pid (tried twice); the pids of
// `spared` are not ended but reported under skipped_pids.
Json kill_with(const ProcessSnapshot& snapshot, const std::string& target, bool tree,
               const std::function<bool(uint32_t)>& terminate, const std::set<uint32_t>& spared = {});

}  // namespace tovak::win32_apps
