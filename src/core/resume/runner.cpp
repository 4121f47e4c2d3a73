// The post-reboot runner: one pass over the pending tasks of a storage root.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>

#include "backend/child_output.h"
#include "backend/files.h"
#include "backend/interrupt.h"
#include "backend/local_time.h"
#include "backend/process.h"
#include "backend/resume_host.h"
#include "backend/user_env.h"
#include "core/action_log/action_log.h"
#include "core/resume/resume.h"
#include "support/debug_text.h"
#include "support/error.h"
#include "support/hash.h"
#include "support/paths.h"
#include "support/time.h"
#include "support/unicode.h"

namespace tovak::resume {

namespace {

constexpr uint32_t kRetryPauseMs = 6000;
constexpr double kNetworkWaitLimitMs = 40000;
constexpr uint32_t kNetworkProbeTimeoutMs = 2000;
constexpr uint32_t kNetworkPauseMs = 1500;

// The error of an attempt whose pass was ended outright (killed, or the
// machine went down) while the task ran: nothing of that run was recorded.
constexpr const char* kPassEnded = "The pass that ran this task ended before it finished";

// Task lock files: "running_" and 32 hexadecimal digits, then ".lock".
constexpr std::string_view kTaskLockPrefix = "running_";
constexpr size_t kTaskLockDigits = 32;

bool stop_requested(const RunnerSystem& sys) { return sys.stop_requested && sys.stop_requested(); }

// The message with the causes below it: "Failed to lock '...': Permission
// denied (os error 13)", not the context alone.
std::string full_error_text(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) return error->full_message();
    return e.what();
}

bool is_agent(const std::string& agent) { return agent == "claude" || agent == "codex" || agent == "agy"; }

bool is_folder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(to_path(path), ec);
}

std::string first_chars(const std::string& text, size_t count) {
    std::u32string cps = code_points(text);
    std::string out;
    for (size_t i = 0; i < cps.size() && i < count; ++i) append_utf8(out, cps[i]);
    return out;
}

// The file's record is the one a pass took: the same id and the same time of
// adding. A task added after the pass's own record was removed is another
// task, whatever its id.
bool same_task(const ResumeTask& in_file, const ResumeTask& taken) {
    return in_file.id == taken.id && in_file.created_at == taken.created_at;
}

// ---- Task locks ----
//
// While a pass runs a task it holds the task's lock, which the system lets go
// when the pass ends, however it ends. A task that the file says is "running"
// and whose lock can be taken was therefore left by a pass that is gone.
// Task lock files are opened, taken and removed only under the queue's
// exclusive lock (inside a queue update), so marking a task running and taking
// its lock are one step for every other pass, and a file is never removed
// while another pass has it open.

using TaskLock = std::unique_ptr<win32::FileLock>;

// The lock when nobody holds it; none when a live pass does. Throws when the
// lock file cannot be made.
TaskLock take_task_lock(const std::string& root, const ResumeTask& task) {
    return win32::FileLock::try_exclusive(task_lock_path(root, task));
}

// Lets go of a lock and removes its file. Under the queue's lock only.
void drop_task_lock(TaskLock& lock, const std::string& base) {
    if (!lock) return;
    lock.reset();
    std::error_code ec;
    fs::remove(to_path(base + ".lock"), ec);  // one left behind goes with the next sweep
}

bool is_task_lock_name(std::string_view name) {
    constexpr std::string_view suffix = ".lock";
    if (name.size() != kTaskLockPrefix.size() + kTaskLockDigits + suffix.size()) return false;
    if (!name.starts_with(kTaskLockPrefix) || !name.ends_with(suffix)) return false;
    const std::string_view digits = name.substr(kTaskLockPrefix.size(), kTaskLockDigits);
    return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The task lock files in continuation/ of `root`, as FileLock paths (without ".lock").
std::vector<std::string> task_lock_files(const std::string& root) {
    std::vector<std::string> out;
    const fs::path folder = to_path(root) / "continuation";
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = path_text(it->path().filename());
        if (is_task_lock_name(name)) out.push_back(path_text(folder / to_path(name.substr(0, name.size() - 5))));
    }
    return out;
}

uint32_t allowed_attempts(const ResumeTask& task) { return task.max_attempts == 0 ? 1 : task.max_attempts; }

// The record of a task as an attempt of it starts.
ResumeTask started_attempt(ResumeTask task) {
    task.status = "running";
    task.attempts += 1;
    task.started_at = rfc3339_local(now_timestamp());
    // An earlier pass's stop or end is no part of this run's outcome.
    if (task.error == win32::Interrupted().message() || task.error == kPassEnded) task.error.reset();
    return task;
}

void mark_exhausted(ResumeTask& task) {
    task.status = "failed";
    task.error = "Exceeded max_attempts";
}

// The outcome of the task run last, until it is in the file: it goes there
// with the next change the pass makes (most often the claim of the next task),
// so that a task costs one replacement of the file and not two. It is in the
// file before the next task starts.
struct Unsaved {
    std::optional<size_t> task;  // its record in the pass's list of the tasks it ran
    TaskLock lock;               // held until the outcome is stored
};

// Writes the run's outcome over the task's record in `tasks` when the task is
// still there, so that what other commands saved meanwhile (new tasks) is
// kept. A cancel saved while the task ran stays: the record takes the run's
// results and keeps its "cancelled" status and time (`done` takes them too).
// The task's lock goes in the same step. Whether `tasks` changed.
bool apply_outcome(std::vector<ResumeTask>& tasks, std::vector<ResumeTask>& done, Unsaved& unsaved,
                   const std::string& root) {
    if (!unsaved.task) return false;
    ResumeTask& task = done[*unsaved.task];
    unsaved.task.reset();
    drop_task_lock(unsaved.lock, task_lock_path(root, task));
    for (ResumeTask& t : tasks) {
        if (!same_task(t, task)) continue;
        if (t.status == "cancelled") {
            task.status = t.status;
            task.cancelled_at = t.cancelled_at;
        }
        t = task;
        return true;
    }
    return false;
}

// A change of the queue file with the unsaved outcome written first, in the same step.
void update_with_outcome(QueueFile& queue, std::vector<ResumeTask>& done, Unsaved& unsaved, const std::string& root,
                         const std::function<bool(std::vector<ResumeTask>&)>& change) {
    queue.update([&](std::vector<ResumeTask>& tasks) {
        const bool stored = apply_outcome(tasks, done, unsaved, root);
        return change(tasks) || stored;
    });
}

// Stores the unsaved outcome alone. When the file cannot be changed, the lock
// is let go and its file stays for the next pass to remove: a failed save
// does not stop the pass.
void store_outcome(QueueFile& queue, std::vector<ResumeTask>& done, Unsaved& unsaved, const std::string& root) {
    if (!unsaved.task) return;
    try {
        update_with_outcome(queue, done, unsaved, root, [](std::vector<ResumeTask>&) { return false; });
    } catch (const std::exception&) {
    }
    unsaved = {};
}

// Marks the task as running in the file, from pending there, and takes its
// lock in the same step (the unsaved outcome goes with it). The attempt
// counts on from the file's record, not from `task` as this pass read it:
// another pass may have run it since (and been stopped or killed). On
// success `task` becomes the record as marked. None when it is pending no
// more (cancelled, or taken by another pass), has no attempt left (then
// marked failed), or another pass holds its lock. Throws when the file cannot
// be changed or the lock cannot be made: a run no later pass could tell from
// a lost one is not started.
TaskLock claim_task(QueueFile& queue, std::vector<ResumeTask>& done, Unsaved& unsaved, ResumeTask& task,
                    const std::string& root) {
    TaskLock lock;
    ResumeTask claimed;
    std::exception_ptr no_lock;  // thrown once the outcome is stored
    update_with_outcome(queue, done, unsaved, root, [&](std::vector<ResumeTask>& tasks) {
        for (ResumeTask& t : tasks) {
            if (!same_task(t, task)) continue;
            if (t.status != "pending") return false;
            if (t.attempts >= allowed_attempts(t)) {
                mark_exhausted(t);
                return true;
            }
            try {
                lock = take_task_lock(root, t);
            } catch (const std::exception&) {
                no_lock = std::current_exception();
                return false;
            }
            if (!lock) return false;
            t = started_attempt(t);
            claimed = t;
            return true;
        }
        return false;
    });
    if (no_lock) std::rethrow_exception(no_lock);
    if (lock) task = std::move(claimed);
    return lock;
}

// Records the attempt of a task whose pass ended while it ran, as a stopped
// pass records its cut attempt: back to pending while attempts are left, else
// failed; no exit code, and no run time, is known.
void record_unfinished(ResumeTask& task) {
    task.status = task.attempts < allowed_attempts(task) ? "pending" : "failed";
    task.error = kPassEnded;
    task.returncode = -1;
    task.elapsed_ms.reset();
    if (task.status == "failed") task.completed_at = rfc3339_local(now_timestamp());
}

// Records every task left "running" by a pass that has ended (its lock is
// free), and removes the lock files nobody holds (those of tasks gone from
// the queue, or not running). A task whose lock a live pass holds is left
// alone, and so is one whose lock cannot be tried. Returns the queue as the
// file holds it now, and the tasks recorded as {id, status}.
std::vector<ResumeTask> settle_unfinished(QueueFile& queue, const std::string& root, std::vector<ResumeTask> loaded,
                                          Json& settled) {
    const bool any_running =
        std::any_of(loaded.begin(), loaded.end(), [](const ResumeTask& t) { return t.status == "running"; });
    if (!any_running && task_lock_files(root).empty()) return loaded;
    std::vector<ResumeTask> now;
    try {
        queue.update(
            [&](std::vector<ResumeTask>& tasks) {
                bool changed = false;
                for (ResumeTask& t : tasks) {
                    if (t.status != "running") continue;
                    TaskLock lock;
                    try {
                        lock = take_task_lock(root, t);
                    } catch (const std::exception&) {
                    }
                    if (!lock) continue;
                    record_unfinished(t);
                    settled.push_back(Json{{"id", t.id}, {"status", t.status}});
                    changed = true;
                    drop_task_lock(lock, task_lock_path(root, t));
                }
                // Lock files nobody holds: left by a pass that ended, or
                // whose removal failed.
                for (const std::string& base : task_lock_files(root)) {
                    TaskLock lock;
                    try {
                        lock = win32::FileLock::try_exclusive(base);
                    } catch (const std::exception&) {
                    }
                    drop_task_lock(lock, base);
                }
                now = tasks;
                return changed;
            });
    } catch (const std::exception&) {
        // The file cannot be changed now: the next pass tries again.
        settled = Json::array();
        return loaded;
    }
    return now;
}

enum class Recorded { yes, lost };

// Writes `task` over its record only while the file's record has the status
// `expected`: `lost` when it has another (cancelled, or taken by another pass)
// or is gone. Throws when the file cannot be changed.
Recorded record_if(QueueFile& queue, std::vector<ResumeTask>& done, Unsaved& unsaved, const ResumeTask& task,
                   const std::string& expected, const std::string& root) {
    Recorded result = Recorded::lost;
    update_with_outcome(queue, done, unsaved, root,
        [&](std::vector<ResumeTask>& tasks) {
            for (ResumeTask& t : tasks) {
                if (!same_task(t, task)) continue;
                if (t.status != expected) return false;
                t = task;
                result = Recorded::yes;
                return true;
            }
            return false;
        });
    return result;
}

void write_log(const std::string& path, const std::string& text) {
    std::error_code ec;
    const fs::path p = to_path(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    (void)win32::try_replace_file(path, text);
}

}  // namespace

const RunnerSystem& system_runner() {
    static const RunnerSystem sys{
        [](const std::vector<std::string>& argv, const std::string& cwd,
           const std::vector<std::pair<std::string, std::string>>& env) {
            win32::TaskProcessOptions options;
            options.cwd = cwd;
            options.env = env;
            // A runner ended outright (killed, where no stop request reaches
            // it) takes the task's programs with it: nobody would watch them.
            options.end_with_caller = true;
            win32::TaskProcessResult r = win32::run_task_process(argv, options);
            // Ended for writing past the output bound: no exit to report, and
            // the reason goes where a failed start's would.
            if (r.overflowed)
                return TaskRun{false, -1, {}, {}, win32::output_bound_error(argv.front(), *r.overflowed).message(),
                               r.interrupted};
            return TaskRun{r.started,        r.exit_code,           std::move(r.out),
                           std::move(r.err), std::move(r.start_error), r.interrupted};
        },
        [] {
            for (const auto& [address, port] : network_endpoints())
                if (win32::tcp_connects(address, port, kNetworkProbeTimeoutMs)) return true;
            return false;
        },
        [](uint32_t ms) {
            try {
                win32::sleep_unless_interrupted(std::chrono::milliseconds(ms));
            } catch (const win32::Interrupted&) {
                // The pass sees the request and stops.
            }
        },
        [] {
            using namespace std::chrono;
            return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
        },
        system_boot_guard(),
        [] { return win32::interrupt_requested() != win32::InterruptKind::none; },
    };
    return sys;
}

std::string task_lock_path(const std::string& root, const ResumeTask& task) {
    // Named by a digest: the id and time come from a file anyone may edit, and
    // must not lead out of the folder.
    const hash::Sha256Digest digest = hash::sha256(task.id + '\n' + task.created_at);
    const std::string name = std::string(kTaskLockPrefix) + hash::hex_lower(digest.data(), kTaskLockDigits / 2);
    return path_text(to_path(root) / "continuation" / to_path(name));
}

std::vector<std::pair<std::string, uint16_t>> network_endpoints() {
    std::vector<std::pair<std::string, uint16_t>> out;
    const std::string setting(trim_unicode(win32::env_var("TOVAK_RESUME_NETWORK_ENDPOINTS").value_or("")));
    size_t start = 0;
    while (!setting.empty() && start <= setting.size()) {
        size_t end = setting.find(',', start);
        if (end == std::string::npos) end = setting.size();
        std::string item(trim_unicode(setting.substr(start, end - start)));
        start = end + 1;
        size_t colon = item.rfind(':');
        if (colon == std::string::npos) continue;
        try {
            unsigned long port = std::stoul(item.substr(colon + 1));
            if (port > 0 && port <= 65535) out.emplace_back(item.substr(0, colon), static_cast<uint16_t>(port));
        } catch (const std::exception&) {
        }
    }
    if (out.empty()) out = {{"1.1.1.1", 443}, {"8.8.8.8", 53}};
    return out;
}

Json wait_for_network(const RunnerSystem& sys) {
    const double start = sys.now_ms();
    bool ready = false;
    for (;;) {
        if (stop_requested(sys)) throw win32::Interrupted();
        if (sys.now_ms() - start >= kNetworkWaitLimitMs) break;
        if (sys.network_probe()) {
            ready = true;
            break;
        }
        sys.sleep_ms(kNetworkPauseMs);
    }
    const double waited = std::round((sys.now_ms() - start) * 10.0) / 10.0;
    return Json{{"ready", ready}, {"waited_ms", waited}};
}

std::string bracketed_command(const std::vector<std::string>& command_line) { return debug_quoted_list(command_line); }

std::string task_log_text(const std::vector<std::string>& command_line, const Json& network, uint32_t attempts,
                          int exit_code, double elapsed_ms, const std::string& out, const std::string& err,
                          const std::string& start_error) {
    std::string text = "# Command: " + bracketed_command(command_line) + "\n";
    text += "# NetworkWait: " + to_compact(network) + "\n";
    text += "# Attempts: " + std::to_string(attempts) + "\n";
    text += "# ReturnCode: " + std::to_string(exit_code) + "\n";
    text += "# ElapsedMs: " + win32::seconds_text(elapsed_ms) + "\n";
    text += "\n## STDOUT\n" + out + "\n";
    text += "\n## STDERR\n" + err + "\n";
    if (!start_error.empty()) text += "\n## EXCEPTION\n" + start_error + "\n";
    return text;
}

namespace {

// A pass's result, and whether a stop request cut it.
struct Pass {
    Json result;
    bool stopped = false;
};

// The record of a pass a stop request cut: its result as far as it got, marked
// as no success.
Json stopped_result(Json result) {
    result["ok"] = false;
    result["error"] = win32::Interrupted().message();
    return result;
}

Pass run_pass(const std::string& root, const RunnerSystem& sys) {
    Json unfinished = Json::array();
    // One view of the queue file for the whole pass: the file is read anew
    // only when another process changed it, and each change prints anew only
    // the records that changed.
    QueueFile queue(root);
    std::vector<ResumeTask> tasks = settle_unfinished(queue, root, queue.read().tasks, unfinished);
    auto with_unfinished = [&](Json result) {
        if (!unfinished.empty()) result["unfinished"] = unfinished;
        return result;
    };

    bool any_pending = false, agent_pending = false;
    for (const ResumeTask& t : tasks) {
        if (t.status != "pending") continue;
        any_pending = true;
        agent_pending = agent_pending || is_agent(t.agent);
    }
    if (!any_pending) {
        // A task recorded failed just now may have been the last one the logon task waited for.
        if (!unfinished.empty()) remove_boot_guard_unless_pending(queue.read().tasks, sys.boot_guard);
        return {with_unfinished(Json{{"executed_count", 0}, {"tasks", Json::array()}})};
    }

    Json network;
    try {
        network = agent_pending ? wait_for_network(sys) : Json{{"ready", true}, {"waited_ms", 0.0}};
    } catch (const win32::Interrupted&) {
        // Stopped before any task started: the wait has no outcome to tell.
        return {with_unfinished(Json{{"executed_count", 0}, {"tasks", Json::array()}}), true};
    }
    const std::string header = "[TOVAK POST-REBOOT CONTINUATION | time=" + rfc3339_local(now_timestamp()) + "]";

    std::vector<ResumeTask> done;  // the tasks run, as recorded
    Unsaved unsaved;
    Json not_started = Json::array();
    // The tasks run so far, those that could not start and the tasks recorded at the start.
    auto result = [&] {
        Json listed = Json::array();
        for (const ResumeTask& t : done) listed.push_back(resume_task_to_json(t));
        Json out{{"executed_count", listed.size()}, {"network", network}, {"tasks", std::move(listed)}};
        if (!not_started.empty()) out["not_started"] = not_started;
        return with_unfinished(std::move(out));
    };
    for (ResumeTask& task : tasks) {
        if (task.status != "pending") continue;
        // Stopped: nothing more starts; what is still pending stays so.
        if (stop_requested(sys)) {
            store_outcome(queue, done, unsaved, root);
            return {result(), true};
        }
        const uint32_t allowed = allowed_attempts(task);
        if (task.attempts >= allowed) {
            ResumeTask failed = task;
            mark_exhausted(failed);
            try {
                if (record_if(queue, done, unsaved, failed, "pending", root) == Recorded::yes) task = failed;
            } catch (const std::exception&) {
                // Not run either way; the next pass marks it again.
            }
            continue;
        }
        std::vector<std::string> command_line;
        try {
            command_line = build_agent_command(task, header);
        } catch (const std::exception&) {
            store_outcome(queue, done, unsaved, root);
            throw;
        }
        const std::string cwd = is_folder(task.cwd) ? task.cwd : root;
        std::vector<std::pair<std::string, std::string>> env{{"TOVAK_CALLER", "resume:" + task.id}};
        for (const auto& [k, v] : task.owner_env) env.emplace_back(k, v);

        int exit_code = -1;
        std::string out, err, start_error;
        const double started = sys.now_ms();
        bool ran = false;
        bool cut = false;  // a stop request ended a run, or came after a failed one
        TaskLock lock;     // held from the first attempt until the outcome is stored
        while (task.attempts < allowed) {
            ResumeTask next = ran ? started_attempt(task) : task;
            try {
                // The first attempt runs only once the file says the task is
                // running and its lock is held: a task left pending there
                // would run again after a reboot. A cancel saved since stops
                // further attempts.
                if (!ran) {
                    lock = claim_task(queue, done, unsaved, next, root);
                    if (!lock) break;
                } else if (record_if(queue, done, unsaved, next, "running", root) == Recorded::lost) {
                    break;
                }
            } catch (const std::exception& e) {
                if (!ran) {
                    not_started.push_back(Json{{"id", task.id}, {"error", full_error_text(e)}});
                    break;
                }
                // Marked running already: a retry cannot repeat after a crash.
            }
            task = next;
            ran = true;
            TaskRun r = sys.run(command_line, cwd, env);
            if (!r.started) {
                start_error = r.start_error;
                exit_code = -1;
            } else {
                out = utf8_lossy(r.out);
                err = utf8_lossy(r.err);
                exit_code = r.exit_code;
            }
            // A failure as the request came is most likely its doing; no
            // retry follows in this pass either way.
            if (r.interrupted || (exit_code != 0 && stop_requested(sys))) {
                cut = true;
                break;
            }
            if (exit_code == 0) break;
            if (task.attempts < allowed) {
                sys.sleep_ms(kRetryPauseMs);
                if (stop_requested(sys)) {
                    cut = true;
                    break;
                }
            }
        }
        if (!ran) {
            // Cancelled or taken by another pass since the load, or not recordable: not run here.
            continue;
        }
        const double elapsed = std::round((sys.now_ms() - started) * 100.0) / 100.0;

        // What ended the task's run otherwise than by its exit: its start
        // failing, or the stop.
        const std::string exception = cut ? win32::Interrupted().message() : start_error;
        write_log(task.log_file,
                  task_log_text(command_line, network, task.attempts, exit_code, elapsed, out, err, exception));
        if (cut) {
            // The attempt counts; a later pass retries while attempts are left.
            task.status = task.attempts < allowed ? "pending" : "failed";
            task.error = exception;
        } else if (exit_code == 0) {
            task.status = "completed";
        } else {
            task.status = "failed";
            if (!start_error.empty()) task.error = start_error;
        }
        task.returncode = exit_code;
        if (task.status != "pending") task.completed_at = rfc3339_local(now_timestamp());
        task.elapsed_ms = elapsed;

        try {
            std::vector<std::string> logged(command_line.begin(),
                                            command_line.begin() + std::min<size_t>(6, command_line.size()));
            const std::string summary = "agent=" + task.agent + " rc=" + std::to_string(exit_code) +
                                        " attempts=" + std::to_string(task.attempts) + " note=" + task.note;
            std::string error;
            if (exit_code != 0) error = !exception.empty() ? exception : first_chars(err, 200);
            action_log::append_action("resume exec " + task.id, logged, exit_code == 0, elapsed, summary, error,
                                      std::nullopt, root);
        } catch (const std::exception&) {
            // The audit record is best effort.
        }
        done.push_back(task);
        unsaved = Unsaved{done.size() - 1, std::move(lock)};
        if (cut) {
            // Nothing more starts, the task scheduler's tool neither (it may
            // take seconds, and the record is due at once): the logon task
            // stays even when nothing is pending any longer.
            store_outcome(queue, done, unsaved, root);
            return {result(), true};
        }
    }
    store_outcome(queue, done, unsaved, root);
    remove_boot_guard_unless_pending(queue.read().tasks, sys.boot_guard);
    return {result()};
}

}  // namespace

Json run_pending(const std::optional<std::string>& folder, const RunnerSystem& sys) {
    Pass pass = run_pass(action_log::ensure_config(folder).storage_dir, sys);
    return pass.stopped ? stopped_result(std::move(pass.result)) : std::move(pass.result);
}

Json boot_run(const std::optional<std::string>& folder, const RunnerSystem& sys) {
    const std::string root = action_log::ensure_config(folder).storage_dir;
    const fs::path continuation = to_path(root) / "continuation";
    std::error_code ec;
    fs::create_directories(continuation, ec);
    if (ec) throw Error(error_code_text(ec));
    // Held for the whole pass so that two boot runs of one root never overlap.
    const auto lock = with_context("Failed to acquire boot_run.lock", [&] {
        return std::make_unique<win32::FileLock>(path_text(continuation / "boot_run"), win32::FileLock::Mode::exclusive);
    });
    Pass pass = run_pass(root, sys);
    Json result{{"post_reboot_resume", std::move(pass.result)}};
    return pass.stopped ? stopped_result(std::move(result)) : result;
}

}  // namespace tovak::resume
