// resume add, list, cancel and clear.
#include <system_error>

#include "backend/local_time.h"
#include "backend/std_stream.h"
#include "backend/user_env.h"
#include "core/action_log/action_log.h"
#include "core/resume/resume.h"
#include "support/error.h"
#include "support/paths.h"
#include "support/random_text.h"
#include "support/time.h"
#include "support/unicode.h"

namespace tovak::resume {

namespace {

std::string working_folder(const std::optional<std::string>& cwd, const std::string& root) {
    std::error_code ec;
    if (cwd) {
        fs::path canon = fs::canonical(to_path(*cwd), ec);
        return ec ? *cwd : path_text(canon);
    }
    fs::path here = fs::current_path(ec);
    return ec ? root : path_text(here);
}

std::map<std::string, std::string> owner_environment() {
    std::map<std::string, std::string> env;
    for (const char* name : {"USERPROFILE", "HOME", "APPDATA", "LOCALAPPDATA", "PATH"})
        if (auto v = win32::env_var(name)) env[name] = *v;
    return env;
}


bool has_id(const std::vector<ResumeTask>& tasks, const std::string& id) {
    for (const ResumeTask& t : tasks)
        if (t.id == id) return true;
    return false;
}

}  // namespace

Json add_task(const std::string& agent_in, const std::string& prompt, const std::string& command,
              const std::optional<std::string>& cwd, const std::optional<std::string>& model,
              const std::optional<std::string>& effort, const std::optional<std::string>& conversation_id,
              bool continue_last, const std::string& note) {
    const std::string agent = to_lower_unicode(trim_unicode(agent_in));
    const bool is_agent = agent == "agy" || agent == "claude" || agent == "codex";
    if (is_agent && is_blank(prompt)) throw Error("--prompt is required when --agent is agy, claude, or codex");
    if (agent == "command" && is_blank(command)) throw Error("--command is required when --agent command");
    if (!is_agent && agent != "command") throw Error("agent must be one of: agy, claude, codex, command");

    const std::string root = action_log::ensure_config().storage_dir;
    const Timestamp now = now_timestamp();
    const fs::path logs = to_path(root) / "logs";
    std::error_code ec;
    fs::create_directories(logs, ec);
    if (ec) throw Error(error_code_text(ec));

    ResumeTask task;
    task.status = "pending";
    task.created_at = rfc3339_local(now);
    task.agent = agent;
    if (is_agent) task.resolved_bin = resolve_agent_launcher(agent);
    task.prompt = std::string(trim_unicode(prompt));
    task.command = std::string(trim_unicode(command));
    task.cwd = working_folder(cwd, root);
    task.model = model;
    task.effort = effort;
    task.conversation_id = conversation_id;
    task.continue_last = continue_last;
    task.note = std::string(trim_unicode(note));
    task.max_attempts = is_agent ? 2 : 1;
    task.owner_env = owner_environment();
    // Checked once here so that a task that could never start is not queued.
    build_agent_command(task, "");

    const std::string stamp = local_time_text("%Y%m%d_%H%M%S", now);
    update_queue(
        [&](std::vector<ResumeTask>& tasks) {
            // The time, the queue's length plus one, and a random part: the
            // time and the number repeat once tasks are removed, and an id must
            // never name another task, not even one gone from the file that a
            // pass is still running and will write back under its id.
            size_t n = tasks.size() + 1;
            do {
                task.id = "res_" + stamp + "_" + std::to_string(n++) + "_" + random_hex(8);
            } while (has_id(tasks, task.id));
            task.log_file = path_text(logs / to_path("resume_" + task.id + ".log"));
            tasks.push_back(task);
            return true;
        },
        root);

    Json boot_task = register_boot_guard(root);
    return Json{{"task", resume_task_to_json(task)}, {"boot_task", std::move(boot_task)}};
}

Json list_tasks() {
    QueueRead queue = read_queue();
    if (queue.problem) win32::warn(*queue.problem);
    const std::vector<ResumeTask>& tasks = queue.tasks;
    const bool registered = boot_guard_registered();
    Json list = Json::array();
    for (const ResumeTask& t : tasks) list.push_back(resume_task_to_json(t));
    return Json{{"boot_task_registered", registered}, {"count", tasks.size()}, {"tasks", std::move(list)}};
}

Json cancel_task(const std::string& task_id) {
    const std::string root = action_log::ensure_config().storage_dir;
    const std::string wanted(trim_unicode(task_id));
    ResumeTask cancelled;
    update_queue(
        [&](std::vector<ResumeTask>& tasks) {
            for (ResumeTask& t : tasks) {
                if (!iequals_ascii(t.id, wanted)) continue;
                t.status = "cancelled";
                t.cancelled_at = rfc3339_local(now_timestamp());
                cancelled = t;
                return true;
            }
            throw Error("Resume task '" + task_id + "' not found");
        },
        root);
    cleanup_boot_guard(root);
    return Json{{"cancelled", resume_task_to_json(cancelled)}};
}

Json clear_tasks(bool all) {
    const std::string root = action_log::ensure_config().storage_dir;
    size_t removed = 0, remaining = 0;
    update_queue(
        [&](std::vector<ResumeTask>& tasks) {
            const size_t before = tasks.size();
            if (all) tasks.clear();
            else std::erase_if(tasks, [](const ResumeTask& t) { return t.status != "pending"; });
            removed = before - tasks.size();
            remaining = tasks.size();
            return true;
        },
        root);
    cleanup_boot_guard(root);
    return Json{{"removed", removed}, {"remaining", remaining}};
}

}  // namespace tovak::resume
