#pragma once
// The post-reboot continuation: a queue of coding-agent and plain command tasks
// per storage root (continuation/resume_queue.json), the commands that manage
// it, the runner that carries the tasks out after the next logon, the agent
// command lines, and the logon task that starts the runner.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.h"

namespace tovak::resume {

// ---- The task record and the queue file (queue.cpp) ----

struct ResumeTask {
    std::string id;
    std::string status;  // "pending", "running", "completed", "failed", "cancelled"
    std::string created_at;
    std::string agent;  // "agy", "claude", "codex" or "command"
    std::optional<std::vector<std::string>> resolved_bin;
    std::string prompt;
    std::string command;
    std::string cwd;
    std::optional<std::string> model;
    std::optional<std::string> effort;
    std::optional<std::string> conversation_id;
    bool continue_last = false;
    std::string note;
    uint32_t attempts = 0;
    uint32_t max_attempts = 0;
    std::map<std::string, std::string> owner_env;
    std::string log_file;
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;
    std::optional<std::string> cancelled_at;
    std::optional<int32_t> returncode;
    std::optional<double> elapsed_ms;
    std::optional<std::string> error;

    bool operator==(const ResumeTask&) const = default;
};

// continuation/resume_queue.json of the storage root (`folder`, else the usual
// one); makes sure the root, its config.json and continuation/ exist.
std::string queue_path(const std::optional<std::string>& folder = std::nullopt);
// The tasks in file order. A missing, empty, unreadable or invalid file gives
// an empty list. Never throws.
std::vector<ResumeTask> load_queue(const std::optional<std::string>& folder = std::nullopt);
// The tasks as load_queue gives them, and when the file exists but cannot be
// read (a folder in its place, no access, damaged content) the warning that
// says so, naming the file. A blank file is an empty queue.
struct QueueRead {
    std::vector<ResumeTask> tasks;
    std::optional<std::string> problem;
};
QueueRead read_queue(const std::optional<std::string>& folder = std::nullopt);
// Replaces the file with `tasks` under an exclusive lock. Throws tovak::Error.
void save_queue(const std::vector<ResumeTask>& tasks, const std::optional<std::string>& folder = std::nullopt);
// Loads, lets `change` edit the list and saves it, holding the exclusive lock
// from the read to the write, so that no other process's save falls between.
// Content that cannot be read is copied aside before it is replaced. `change`
// returns false to leave the file as it is. Throws tovak::Error.
void update_queue(const std::function<bool(std::vector<ResumeTask>&)>& change,
                  const std::optional<std::string>& folder = std::nullopt);

// The queue file of one storage root for a process that reads and changes it
// many times (a pass). Each read and each change is the one of read_queue and
// update_queue, on the file as it is then; what this object keeps only spares
// work: the file's content as last read or written here, the tasks that content
// holds and each task's text in the file form. So the tasks are read anew only
// when another process wrote the file since, and a change prints anew only the
// records that differ from those printed last; the file is still replaced
// whole, under the exclusive lock, at each change.
class QueueFile {
public:
    explicit QueueFile(const std::optional<std::string>& folder = std::nullopt);
    // As read_queue; what it gives stays as it is until the next read or change.
    const QueueRead& read();
    // As update_queue.
    void update(const std::function<bool(std::vector<ResumeTask>&)>& change);

private:
    // The file form of `tasks` into `out`, reusing the text of each record
    // equal to the one printed last at its place.
    void print(const std::vector<ResumeTask>& tasks, std::string& out);

    std::string path_;
    bool seen_ = false;  // `seen_text_` is the content last read or written here ...
    std::string seen_text_;
    QueueRead read_;     // ... and these the tasks it holds
    std::vector<ResumeTask> printed_;  // the records printed last ...
    std::vector<std::string> pieces_;  // ... and their texts in the file form
    std::optional<std::string> present_text_;  // the memory each read and change reads the file into
};

// One element of the queue array. Throws tovak::Error naming the problem.
ResumeTask read_resume_task(const Json& value);
// The result form: all 23 keys, null for no value.
Json resume_task_to_json(const ResumeTask& task);

// The file form: the pretty-printed array ("[]" when empty). Pure.
std::string queue_text(const std::vector<ResumeTask>& tasks);
// Reads the file form; nothing when any part of it is invalid. Pure.
std::optional<std::vector<ResumeTask>> parse_queue_text(std::string_view text);

// ---- Agent command lines and launchers (agent_command.cpp) ----

// The program and its arguments for one run of `task`. `header` (may be
// empty) goes in front of an agent's prompt. Throws tovak::Error.
std::vector<std::string> build_agent_command(const ResumeTask& task, const std::string& header);
// The program (and for codex the script) that starts an agent, found along
// `search_path` (a PATH value) or this program's PATH. Throws tovak::Error for
// a name that is not an agent.
std::vector<std::string> resolve_agent_launcher(const std::string& agent,
                                                const std::optional<std::string>& search_path = std::nullopt);
std::vector<std::string> default_claude_launcher();

// ---- The logon task (boot_guard.cpp) ----

inline constexpr const char* kBootGuardTaskName = "QUILLON_BOOT_GUARD";

// What the logon task needs of the system; replaced by a fake in tests.
struct BootGuardSystem {
    // Runs a tool quietly: its exit code, or nothing when it could not start.
    std::function<std::optional<int>(const std::string&, const std::vector<std::string>&)> run_tool;
    // Runs "schtasks" with the arguments and returns its exit code and standard
    // output, or nothing when it could not start.
    std::function<std::optional<std::pair<int, std::string>>(const std::vector<std::string>&)> schtasks_output;
    std::function<std::optional<std::string>()> program_path;
    std::function<std::optional<std::string>(const std::string&)> env;
    std::function<std::optional<std::string>()> dns_host_name;
};
const BootGuardSystem& system_boot_guard();

// "resume boot-run --storage-dir "<folder>" --json": the folder written so that
// the Windows command-line splitting gives it back unchanged.
std::string boot_run_arguments(const std::string& folder);
// The PowerShell script that registers the logon task.
std::string boot_guard_script(const std::string& program, const std::string& arguments,
                              const std::string& principal);
// The argument lists of the three schtasks runs.
std::vector<std::string> schtasks_create_args(const std::string& task_command);
std::vector<std::string> schtasks_query_args();
std::vector<std::string> schtasks_delete_args();
// "domain\user", or the user alone when either is empty.
std::string boot_guard_principal(const std::string& user, const std::string& domain);

// {registered, task_name, principal, triggers, storage_dir, command, returncode}. Never throws.
Json register_boot_guard(const std::optional<std::string>& folder = std::nullopt,
                         const BootGuardSystem& sys = system_boot_guard());
// True when schtasks finds the task: exit code 0 and the task named in its
// listing (a stand-in schtasks that answers 0 to everything shows nothing).
bool boot_guard_registered(const BootGuardSystem& sys = system_boot_guard());
// {removed} or {removed: false, kept_reason} while a task is pending. Never throws.
Json cleanup_boot_guard(const std::optional<std::string>& folder = std::nullopt,
                        const BootGuardSystem& sys = system_boot_guard());
// The same for a queue read already: `tasks` as the file holds them now.
Json remove_boot_guard_unless_pending(const std::vector<ResumeTask>& tasks,
                                      const BootGuardSystem& sys = system_boot_guard());

// ---- The queue commands (commands.cpp) ----

Json add_task(const std::string& agent, const std::string& prompt, const std::string& command,
              const std::optional<std::string>& cwd, const std::optional<std::string>& model,
              const std::optional<std::string>& effort, const std::optional<std::string>& conversation_id,
              bool continue_last, const std::string& note);
// {boot_task_registered, count, tasks}.
Json list_tasks();
Json cancel_task(const std::string& task_id);
Json clear_tasks(bool all);

// ---- The post-reboot runner (runner.cpp) ----

struct TaskRun {
    // False also for a run ended before its exit (it wrote past the output
    // bound): `start_error` then says why.
    bool started = false;
    int exit_code = -1;
    std::string out;  // raw bytes
    std::string err;  // raw bytes
    std::string start_error;
    // A stop request ended the run: the program and all it started are gone,
    // `out` and `err` hold what it wrote until then.
    bool interrupted = false;
};

// What a pass needs of the system; replaced by a fake in tests.
struct RunnerSystem {
    std::function<TaskRun(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::vector<std::pair<std::string, std::string>>& env)>
        run;
    // One network probe round: true when an endpoint answered.
    std::function<bool()> network_probe;
    // Returns early when a stop request comes.
    std::function<void(uint32_t ms)> sleep_ms;
    std::function<double()> now_ms;  // a steady clock
    BootGuardSystem boot_guard;
    // Whether a stop request (Ctrl-C, SIGTERM ...) has come; unset: never.
    std::function<bool()> stop_requested;
};
const RunnerSystem& system_runner();

// {executed_count, network?, tasks, not_started?, unfinished?}. Throws
// tovak::Error when a task's command line cannot be built. At a stop request
// it starts nothing more: a task cut short (its program and all it started
// ended, or stopped between attempts) keeps the attempts it used and goes back
// to "pending" while it has attempts left, else to "failed", with the error
// "Interrupted", its log and its audit record; then it returns its result as
// far as it got, the cut task last in `tasks` as recorded (`network` left out
// when the stop came during the network wait), with `ok` false and `error`
// "Interrupted".
// While it runs a task it holds the task's lock (task_lock_path). First it
// records each task left "running" by a pass that ended outright (its lock is
// free) the same way, with the error "The pass that ran this task ended before
// it finished" and no exit code, and lists them in `unfinished` as {id,
// status}; those with attempts left then run in this pass.
Json run_pending(const std::optional<std::string>& folder = std::nullopt, const RunnerSystem& sys = system_runner());
// The lock a pass holds while it runs `task`, for win32::FileLock: the file is
// this path followed by ".lock", in continuation/ of the storage root `root`.
std::string task_lock_path(const std::string& root, const ResumeTask& task);
// {post_reboot_resume: <pass>} while holding continuation/boot_run.lock; a
// stopped pass puts its `ok` false and `error` beside post_reboot_resume.
Json boot_run(const std::optional<std::string>& folder = std::nullopt, const RunnerSystem& sys = system_runner());

// {ready, waited_ms}: probes until one answers or 40 s have passed.
Json wait_for_network(const RunnerSystem& sys);
// The endpoints probed, "address:port" each: TOVAK_RESUME_NETWORK_ENDPOINTS
// (comma-separated) or the built-in public web and DNS endpoints.
std::vector<std::pair<std::string, uint16_t>> network_endpoints();

// The task log's text. Pure.
std::string task_log_text(const std::vector<std::string>& command_line, const Json& network, uint32_t attempts,
                          int exit_code, double elapsed_ms, const std::string& out, const std::string& err,
                          const std::string& start_error);
// `["a", "b"]` with the log's escapes. Pure.
std::string bracketed_command(const std::vector<std::string>& command_line);

}  // namespace tovak::resume
