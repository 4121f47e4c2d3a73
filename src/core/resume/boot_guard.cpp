// The logon task that runs the queue after the next logon, registered through
// PowerShell's scheduled-task commands or, failing that, schtasks.
#include <system_error>

#include "backend/executable.h"
#include "backend/resume_host.h"
#include "backend/search_path.h"
#include "backend/user_env.h"
#include "core/action_log/action_log.h"
#include "core/resume/resume.h"
#include "support/cmdline.h"
#include "support/paths.h"

namespace tovak::resume {

namespace {

std::string canonical_text(const std::string& folder) {
    std::error_code ec;
    fs::path c = fs::canonical(to_path(folder), ec);
    return ec ? folder : path_text(c);
}

// The argument always in double quotes. Without a blank, tab or quote
// quote_windows_arg leaves it bare, and then only a trailing run of
// backslashes needs doubling, or it would escape the closing quote.
std::string always_quoted(const std::string& arg) {
    std::string q = cmdline::quote_windows_arg(arg);
    if (!q.empty() && q.front() == '"') return q;
    size_t trailing = 0;
    while (trailing < arg.size() && arg[arg.size() - 1 - trailing] == '\\') ++trailing;
    return "\"" + arg + std::string(trailing, '\\') + "\"";
}

std::optional<std::string> non_empty(std::optional<std::string> v) {
    if (v && v->empty()) return std::nullopt;
    return v;
}

}  // namespace

const BootGuardSystem& system_boot_guard() {
    static const BootGuardSystem sys{
        [](const std::string& program, const std::vector<std::string>& args) {
            return win32::run_tool_quiet(program, args);
        },
        [](const std::vector<std::string>& args) { return win32::run_tool_output("schtasks", args); },
        [] { return win32::executable_path(); },
        [](const std::string& name) { return win32::env_var(name); },
        [] { return win32::computer_dns_name(); },
    };
    return sys;
}

std::string boot_run_arguments(const std::string& folder) {
    return "resume boot-run --storage-dir " + always_quoted(folder) + " --json";
}

std::string boot_guard_principal(const std::string& user, const std::string& domain) {
    if (!user.empty() && !domain.empty()) return domain + "\\" + user;
    return user;
}

// The task runs with the user's ordinary rights: what it starts comes from a
// queue file that any program of the user can write, and the highest rights
// would hand those an elevated start without the consent prompt.
std::string boot_guard_script(const std::string& program, const std::string& arguments,
                              const std::string& principal) {
    const std::string p = cmdline::powershell_quoted(principal);
    return "$ErrorActionPreference='Stop'; $act = New-ScheduledTaskAction -Execute " +
           cmdline::powershell_quoted(program) + " -Argument " + cmdline::powershell_quoted(arguments) +
           "; $trig = New-ScheduledTaskTrigger -AtLogOn -User " + p + "; $prin = New-ScheduledTaskPrincipal -UserId " +
           p + " -LogonType Interactive -RunLevel Limited; $set = New-ScheduledTaskSettingsSet -AllowStartIfOnBatteries "
           "-DontStopIfGoingOnBatteries -StartWhenAvailable -ExecutionTimeLimit (New-TimeSpan -Hours 12); "
           "Register-ScheduledTask -TaskName '" +
           std::string(kBootGuardTaskName) + "' -Action $act -Trigger $trig -Principal $prin -Settings $set -Force | Out-Null";
}

std::vector<std::string> schtasks_create_args(const std::string& task_command) {
    return {"/Create", "/TN", kBootGuardTaskName, "/TR", task_command, "/SC", "ONLOGON", "/IT", "/RL", "LIMITED", "/F"};
}
std::vector<std::string> schtasks_query_args() { return {"/Query", "/TN", kBootGuardTaskName}; }
std::vector<std::string> schtasks_delete_args() { return {"/Delete", "/TN", kBootGuardTaskName, "/F"}; }

Json register_boot_guard(const std::optional<std::string>& folder, const BootGuardSystem& sys) {
    const std::string storage = folder ? canonical_text(*folder) : action_log::storage_root();
    const std::string arguments = boot_run_arguments(canonical_text(storage));

    std::string program;
    if (auto own = sys.program_path()) program = *own;
    else {
        program = "tovak";
        for (const char* name : {"tovak", "quillon"}) {
            if (auto found = win32::find_on_path(name, sys.env("PATH"))) {
                program = *found;
                break;
            }
        }
    }

    const std::string user = non_empty(sys.env("USERNAME")).value_or("");
    std::optional<std::string> domain = non_empty(sys.env("USERDOMAIN"));
    if (!domain) domain = non_empty(sys.dns_host_name());
    const std::string principal = boot_guard_principal(user, domain.value_or(""));

    const std::string script = boot_guard_script(program, arguments, principal);
    std::optional<int> ps = sys.run_tool("powershell.exe", {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", script});
    // The task's command line: the program in double quotes, then the arguments.
    const std::string command = "\"" + program + "\" " + arguments;
    // A tool that exits 0 without doing anything (a stub) must not pass for a
    // registration: the task has to be there afterwards, whichever made it.
    bool registered = ps && *ps == 0 && boot_guard_registered(sys);
    if (!registered) {
        std::optional<int> st = sys.run_tool("schtasks", schtasks_create_args(command));
        registered = st && *st == 0 && boot_guard_registered(sys);
    }
    const int returncode = registered ? 0 : (ps && *ps != 0 ? *ps : 1);
    return Json{{"registered", registered},
                {"task_name", kBootGuardTaskName},
                {"principal", principal},
                {"triggers", registered ? Json::array({"AtLogOn"}) : Json::array()},
                {"storage_dir", storage},
                {"command", command},
                {"returncode", returncode}};
}

bool boot_guard_registered(const BootGuardSystem& sys) {
    std::optional<std::pair<int, std::string>> r = sys.schtasks_output(schtasks_query_args());
    return r && r->first == 0 && r->second.find(kBootGuardTaskName) != std::string::npos;
}

Json cleanup_boot_guard(const std::optional<std::string>& folder, const BootGuardSystem& sys) {
    const std::string root = action_log::ensure_config(folder).storage_dir;
    return remove_boot_guard_unless_pending(load_queue(root), sys);
}

Json remove_boot_guard_unless_pending(const std::vector<ResumeTask>& tasks, const BootGuardSystem& sys) {
    for (const ResumeTask& t : tasks)
        if (t.status == "pending") return Json{{"removed", false}, {"kept_reason", "pending_resume_tasks"}};
    std::optional<int> rc = sys.run_tool("schtasks", schtasks_delete_args());
    return Json{{"removed", rc && *rc == 0}};
}

}  // namespace tovak::resume
