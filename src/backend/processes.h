#pragma once
// The running processes: listing with memory, CPU share and window titles, and
// ending them by pid or name, optionally with their descendants.
#include <cstdint>
#include <functional>
#include <memory>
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
// {target, killed_pids, count, skipped_pids, failed_pids}; throws "No running
// process matching '<target>'", and when it ended none of the processes it
// tried and one still runs. This process and its ancestors are never ended: they
// are listed under skipped_pids instead. With `tree` nothing of the tree
// survives, not even a process it starts while the kill runs.
Json kill_process(const std::string& target, bool tree);
// Ends one process as `process kill` does, without sparing anyone; one that is
// gone counts as ended. Throws when it still runs after two attempts.
void end_process(uint32_t pid);
// Ends `root` and every process below it the same way; the pids ended.
std::vector<uint32_t> end_process_tree(uint32_t root);

// --- operating-system parts (win32_apps/ and posix/) ---

// The running processes (an ended one that its parent has not yet collected
// is not listed).
ProcessSnapshot process_snapshot();
// The same with only pids, parents and start times: what finding and ending a
// tree needs, without the paths, names and times that cost a look at each
// process (a stopped command ends its tree within its grace on a busy machine).
ProcessSnapshot process_tree_snapshot();
// Ends one process; true when it is gone.
bool terminate_pid(uint32_t pid);

// What holding a pid found: the process the snapshot listed, now held; no
// longer that process (ended, or its pid taken by another since); or a
// process this program may not open, which stays unheld.
enum class PidHold { held, gone, unheld };

// A kill's hold on the processes it ends: each keeps an open handle until
// this object goes, so that its pid cannot pass to another process meanwhile.
class SuspendedProcesses {
public:
    SuspendedProcesses();
    ~SuspendedProcesses();
    SuspendedProcesses(const SuspendedProcesses&) = delete;
    SuspendedProcesses& operator=(const SuspendedProcesses&) = delete;
    // Opens the process `pid` names and keeps it open, when it is still the
    // one that started at `start_time` (0: not known, not compared).
    PidHold hold(uint32_t pid, uint64_t start_time);
    // Stops every thread of the process, so it can start nothing more; false
    // when it cannot be suspended.
    bool suspend(uint32_t pid);
    // Lets a suspended process run again (one that could not be ended).
    void resume(uint32_t pid);
    // terminate_pid, then waits (a short while) until a suspended process is really gone.
    bool terminate(uint32_t pid);
    // Ends a suspended process through the handle held on it, without starting
    // a tool; another process as terminate does.
    bool terminate_directly(uint32_t pid);

private:
    struct Held;
    std::unique_ptr<Held> held_;
};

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
// How a kill reaches the system; tests script a process table behind it.
struct KillOps {
    std::function<ProcessSnapshot()> snapshot;
    std::function<PidHold(uint32_t, uint64_t)> hold;  // pid, start time; see SuspendedProcesses
    std::function<bool(uint32_t)> suspend;   // see SuspendedProcesses
    std::function<void(uint32_t)> resume;
    std::function<bool(uint32_t)> terminate;  // tried twice before a pid counts as not ended
};
// The whole kill: matches the target in a first snapshot and ends the matched
// pids, each held first: a pid that no longer names the process the snapshot
// listed is left alone (its process ended; the pid may be another's by now).
// With `tree` it first suspends the tree, parents first (a suspended process
// starts nothing more), looks again until no new descendant shows up,
// ends it children first, and repeats for whatever appeared in between (where
// a process could not be suspended) until a snapshot shows nothing new below
// the tree. A suspended process that could not be ended is resumed. The pids
// of `spared` are not ended but reported under skipped_pids; what they start
// during the kill (such as taskkill) is none of the tree's. A pid still running
// after two refused attempts is reported under failed_pids; when nothing was
// ended and one is, the kill fails.
Json kill_with(const std::string& target, bool tree, const KillOps& ops, const std::set<uint32_t>& spared = {});
// end_process with the given operations.
void end_process(uint32_t pid, const KillOps& ops);

}  // namespace tovak::win32_apps
