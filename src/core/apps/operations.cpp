// The `app` operations on top of the process runner: the same in both builds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <system_error>

#include "backend/process.h"
#include "backend/search_path.h"
#include "backend/tools.h"
#include "backend/user_env.h"
#include "core/apps/commands.h"
#include "core/apps/download.h"
#include "core/apps/operations.h"
#include "core/apps/winget_table.h"
#include "support/error.h"
#include "support/paths.h"
#include "support/time.h"
#include "support/unicode.h"

namespace tovak::win32_apps {

namespace {

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::status(p, ec).type() != fs::file_type::not_found && !ec;
}

// A waited run through the process runner, hidden unless `show`.
Json run_waited(const std::string& program, const apps::ProgramCommand& cmd, bool elevated, double timeout,
                const std::string& show) {
    std::optional<std::vector<std::string>> list;
    if (!cmd.raw) list = cmd.args;
    return win32::run_process(program, list, cmd.raw, std::nullopt, elevated, true, timeout, show, 0);
}

// winget reads its package sources before it answers, which a slow network
// stretches; one that never answers (a source that hangs, a prompt nobody
// sees) must not hold the command for ever. TOVAK_WINGET_TIMEOUT_MS, when set,
// replaces the limit.
std::chrono::milliseconds winget_time_limit() {
    if (auto env = win32::env_var("TOVAK_WINGET_TIMEOUT_MS"))
        if (auto ms = parse_milliseconds(trimmed_text(*env))) return *ms;
    return std::chrono::minutes(2);
}

// The exit code in a result of the process runner: `returncode`, or the
// `exit_code` of an elevated run (unsigned there); none when it has neither.
std::optional<int32_t> run_exit_code(const Json& result) {
    for (const char* key : {"returncode", "exit_code"}) {
        if (!result.contains(key)) continue;
        const Json& v = result[key];
        if (v.is_number_integer() && v.get<int64_t>() >= INT32_MIN && v.get<int64_t>() <= int64_t(UINT32_MAX))
            return static_cast<int32_t>(static_cast<uint32_t>(v.get<int64_t>()));
    }
    return std::nullopt;
}

// `out` as it is when the run's exit code says the package is in place
// (`removal`: gone); otherwise marked as no success, with an error naming the
// tool, its code and the last line it printed. The runner's `result` stays.
Json judged(Json out, const std::string& program, bool removal) {
    const Json& result = out["result"];
    const std::optional<int32_t> code = run_exit_code(result);
    if (!code || (removal ? apps::removed_code(*code) : apps::installed_code(*code))) return out;
    std::string error = apps::file_name_of(program) + " exited with code " + apps::exit_code_text(*code);
    std::string line;
    for (const char* stream : {"stderr", "stdout"}) {
        if (line.empty() && result.contains(stream) && result[stream].is_string())
            line = apps::last_output_line(result[stream].get<std::string>());
    }
    if (!line.empty()) error += ": " + line;
    out["ok"] = false;
    out["error"] = std::move(error);
    return out;
}

struct WingetOutput {
    int32_t exit_code = 0;
    std::string out;  // raw bytes
    std::string err;  // raw bytes
};

// winget's exit code and standard output as it came: the table is read from the
// bytes, so that each byte that is not UTF-8 keeps its column.
WingetOutput winget_output(const std::vector<std::string>& args, const char* context) {
    std::string path = find_winget();
    const std::chrono::milliseconds limit = winget_time_limit();
    win32::ToolResult r;
    try {
        r = win32::run_tool(path, args, limit);
    } catch (const Error& e) {
        throw Error::wrap(e, context);
    }
    if (r.timed_out)
        throw Error::wrap(Error("winget did not finish within " + limit_text(limit) +
                                " and was stopped (run it by hand to see whether it waits for its package source "
                                "or for an answer)"),
                          context);
    return {r.exit_code, std::move(r.out), std::move(r.err)};
}

Json rows_json(const std::vector<apps::WingetRow>& rows) {
    Json out = Json::array();
    for (const auto& row : rows) out.push_back(Json(row));
    return out;
}

// The shortcut on the all-users desktop to the first program in `location`; nothing when any step fails.
std::optional<std::string> all_users_shortcut(const std::string& installer_path, const std::string& location) {
    fs::path folder = to_path(location);
    if (!present(folder)) return std::nullopt;
    std::optional<fs::path> program;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if ((program = is_app_exe(*it))) break;
    }
    if (!program) return std::nullopt;
    fs::path desktop = to_path("C:\\Users\\Public\\Desktop");
    if (!present(desktop)) return std::nullopt;
    std::string link = path_text(desktop / to_path(apps::shortcut_name(installer_path) + ".lnk"));
    try {
        win32::run_process("powershell.exe",
                           std::vector<std::string>{"-NoProfile", "-Command",
                                                    apps::shortcut_script(link, path_text(*program))},
                           std::nullopt, std::nullopt, false, true, 0, "hide", 0);
    } catch (const Error&) {
        // the shortcut is optional: its absence below is the answer
    }
    if (!present(to_path(link))) return std::nullopt;
    return link;
}

}  // namespace

std::optional<fs::path> is_app_installer_dir(const fs::directory_entry& entry) {
    std::u8string name = entry.path().filename().u8string();
    static const std::u8string prefix = u8"Microsoft.DesktopAppInstaller_";
    if (!name.starts_with(prefix)) return std::nullopt;
    return entry.path();
}

std::string find_winget() {
    if (auto found = win32::find_on_path("winget")) return *found;
    if (auto local = win32::env_var("LOCALAPPDATA")) {
        fs::path p = to_path(*local) / "Microsoft" / "WindowsApps" / "winget.exe";
        if (present(p)) return path_text(p);
    }
    std::string program_files = win32::env_var("ProgramFiles").value_or("C:\\Program Files");
    std::vector<fs::path> dirs;
    std::error_code ec;
    for (fs::directory_iterator it(to_path(program_files) / "WindowsApps", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::u8string name = it->path().filename().u8string();
        if (!is_valid_utf8(std::string(name.begin(), name.end()))) continue;
        if (auto dir = is_app_installer_dir(*it)) dirs.push_back(*dir);
    }
    std::sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) {
        return std::u32string_view(code_points(path_text(a.filename()))) <
               std::u32string_view(code_points(path_text(b.filename())));
    });
    for (const auto& dir : dirs) {
        fs::path p = dir / "winget.exe";
        if (present(p)) return path_text(p);
    }
    throw Error("winget.exe not found on PATH or in WindowsApps");
}

Json winget_search(const std::string& query, uint64_t limit) {
    const WingetOutput run = winget_output(apps::winget_search_args(query, limit), "Failed to execute winget search");
    auto rows = apps::parse_winget_table(run.out);
    std::string raw = utf8_lossy(run.out);
    // A failed search printed no table: unless it found nothing, it is no answer
    // (its sources could not be read, say) and must not pass for an empty one.
    if (rows.empty() && run.exit_code != 0 && !apps::winget_found_nothing(run.exit_code, raw)) {
        std::string error = "winget search exited with code " + apps::exit_code_text(run.exit_code);
        std::string text = apps::output_lines(raw);
        if (text.empty()) text = apps::output_lines(utf8_lossy(run.err));
        throw Error(text.empty() ? error : error + ": " + text);
    }
    return Json{{"backend", "winget"}, {"query", query}, {"count", rows.size()}, {"results", rows_json(rows)},
                {"raw", std::move(raw)}};
}

Json winget_upgrades() {
    auto rows =
        apps::parse_winget_table(winget_output(apps::winget_upgrades_args(), "Failed to execute winget upgrade").out);
    return Json{{"backend", "winget"}, {"count", rows.size()}, {"upgrades", rows_json(rows)}};
}

Json winget_upgrade(const std::optional<std::string>& target, bool all, bool silent, bool interactive,
                    double timeout) {
    if (!target && !all) throw Error("Specify a package name/ID or pass `--all`");
    std::string winget = find_winget();
    apps::ProgramCommand cmd{winget, apps::winget_upgrade_args(target, all, silent, interactive), std::nullopt};
    Json result = run_waited(winget, cmd, false, timeout, "hide");
    return judged(Json{{"mode", "winget_upgrade"}, {"target", target ? Json(*target) : Json(nullptr)}, {"all", all},
                       {"result", result}},
                  winget, false);
}

Json uninstall_app(const std::string& target, bool silent, bool pkg_mgr, bool elevated, double timeout) {
    if (!pkg_mgr) {
        if (std::optional<InstalledApp> match = apps::uninstall_match(list_installed_apps(target, std::nullopt), target)) {
            const InstalledApp& app = *match;
            if (auto cmd = apps::uninstall_command(app.uninstall_string, app.quiet_uninstall_string, silent)) {
                Json result = run_waited(cmd->program, *cmd, elevated, timeout, "hide");
                return judged(Json{{"mode", "registry_uninstall"}, {"app", app.name}, {"command", cmd->display()},
                                   {"result", result}},
                              cmd->program, true);
            }
        }
    }
    std::string winget = find_winget();
    apps::ProgramCommand cmd{winget, apps::winget_uninstall_args(target, silent), std::nullopt};
    Json result = run_waited(winget, cmd, elevated, timeout, "hide");
    return judged(Json{{"mode", "winget_uninstall"}, {"target", target}, {"result", result}}, winget, true);
}

Json install_app(const std::string& target, bool silent, bool interactive, const std::vector<std::string>& args,
                 bool elevated, const std::optional<std::string>& location, const std::optional<std::string>& sha256,
                 bool all_users_shortcuts, double timeout) {
    const bool quiet = silent && !interactive;
    std::optional<std::string> installer;
    if (target.starts_with("http://") || target.starts_with("https://")) {
        installer = apps::download_installer(target, sha256, timeout);
    } else if (!target.empty() && present(to_path(target))) {
        installer = target;
    }
    if (!installer) {
        std::string winget = find_winget();
        apps::ProgramCommand cmd{winget, apps::winget_install_args(target, quiet, location, args), std::nullopt};
        Json result = run_waited(winget, cmd, elevated, timeout, "hide");
        return judged(Json{{"target", target}, {"mode", "winget"}, {"result", result}}, winget, false);
    }

    std::string run_path = canonical_path(*installer).value_or(*installer);
    apps::ProgramCommand cmd = apps::installer_command(run_path, quiet, args, location);
    Json result = run_waited(cmd.program, cmd, elevated, timeout, interactive ? "show" : "hide");
    Json out = judged(Json{{"target", target},        {"mode", "local_installer"}, {"installer", *installer},
                           {"args", cmd.args_text()}, {"result", result},          {"public_shortcuts", Json::array()}},
                      cmd.program, false);
    // A shortcut for everyone only to a program that was installed: after a
    // failed run the folder may hold an older one, or a half-copied one.
    const bool installed = !out.contains("ok");
    if (installed && all_users_shortcuts && location)
        if (auto link = all_users_shortcut(*installer, *location)) out["public_shortcuts"].push_back(*link);
    return out;
}

std::optional<fs::path> is_app_exe(const fs::directory_entry& entry) {
    if (!apps::is_app_exe_name(path_text(entry.path().filename()))) return std::nullopt;
    return entry.path();
}

std::vector<InstalledApp> list_installed_apps(const std::optional<std::string>& query,
                                              const std::optional<std::string>& publisher) {
    return apps::finish_inventory(collect_installed_apps(), query, publisher);
}

}  // namespace tovak::win32_apps
