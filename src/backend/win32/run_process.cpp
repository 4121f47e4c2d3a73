// Starting a program for `process run`: CreateProcessW with captured output,
// or ShellExecuteExW with the "runas" verb.
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "backend/child_output.h"
#include "backend/interrupt.h"
#include "backend/process.h"
#include "backend/records.h"
#include "backend/search_path.h"
#include "backend/user_env.h"
#include "backend/win32/child_process.h"
#include "backend/win32/handle.h"
#include "backend/win32/interrupt_event.h"
#include "backend/win32/os_error.h"
#include "backend/win32/wide.h"
#include "backend/win32/wine_descriptors.h"
#include "backend/windows.h"
#include "support/error.h"
#include "support/paths.h"
#include "support/unicode.h"

namespace tovak::win32 {

namespace {

using Clock = std::chrono::steady_clock;

Error os_error(DWORD code) { return Error(os_error_text(code)); }

struct StartPlan {
    std::wstring application;
    std::wstring command_line;
};

// The application and command line of a normal start; throws the cause.
StartPlan plan_start(const std::string& executable, const std::vector<std::string>& args,
                     const std::optional<std::string>& raw) {
    std::optional<std::wstring> program = find_program_to_start(executable, to_wide(env_var("PATH").value_or("")));
    if (!program) throw Error("program not found");
    std::string resolved = to_utf8(*program);
    if (cmdline::is_batch_file(resolved)) {
        std::optional<std::string> tail = cmdline::batch_command_tail(resolved, args, raw);
        if (!tail) throw Error("batch file arguments are invalid");
        std::wstring cmd = system_folder() + L"\\cmd.exe";
        return {cmd, L"\"" + cmd + L"\" /e:ON /v:OFF /d /c " + to_wide(*tail)};
    }
    return {*program, to_wide(cmdline::runtime_command_line(executable, args, raw))};
}

// The visible top-level windows, topmost first; nothing when the listing fails.
std::optional<std::vector<WindowInfo>> visible_windows() {
    try {
        return list_windows(false, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::set<uint64_t> window_baseline() {
    std::set<uint64_t> out;
    if (auto list = visible_windows())
        for (const WindowInfo& w : *list) out.insert(w.hwnd);
    return out;
}

// Looks for the started program's window until the deadline.
Json detect_window(uint32_t pid, const std::set<uint64_t>& baseline, Clock::time_point deadline) {
    for (;;) {
        if (Clock::now() >= deadline) return nullptr;
        if (auto list = visible_windows())
            if (auto found = first_new_window(*list, baseline, pid)) return window_info_to_json(*found);
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
    }
}

Clock::time_point deadline_after(uint64_t ms) {
    // Far enough to mean "never" without overflowing the clock.
    const uint64_t cap = 100ull * 365 * 24 * 3600 * 1000;
    return Clock::now() + std::chrono::milliseconds(ms < cap ? ms : cap);
}

// The file the shell is asked to start elevated: found as a normal start
// finds it, or on the search path by PATHEXT, so that a batch file is known as
// one and its parameters are written for cmd.exe. A bare name found nowhere
// goes to the shell as a program (".exe" added), which it may know from its
// App Paths, never as a bare name it could take for a batch file itself.
std::string elevated_file(const std::string& executable) {
    std::optional<std::wstring> found = find_program_to_start(executable, to_wide(env_var("PATH").value_or("")));
    std::string file = found ? to_utf8(*found) : find_on_path(executable).value_or(executable);
    const std::string name = file.substr(file.find_last_of("\\/:") + 1);
    std::error_code ec;
    if (name.find('.') == std::string::npos && !std::filesystem::is_regular_file(to_path(file), ec)) file += ".exe";
    return file;
}

Json run_elevated(const std::string& executable, const std::vector<std::string>& args,
                  const std::optional<std::string>& raw, const std::optional<std::string>& cwd, bool wait,
                  double timeout, const std::string& show) {
    const std::string resolved = elevated_file(executable);
    std::wstring file = to_wide(resolved);
    std::wstring params = to_wide(with_context("Failed to start '" + executable + "'",
                                               [&] { return elevated_parameters(resolved, args, raw); }));
    std::wstring dir = cwd ? to_wide(*cwd) : std::wstring();
    SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof sei;
    sei.fMask = SEE_MASK_NOCLOSEPROCESS;
    sei.lpVerb = L"runas";
    sei.lpFile = file.c_str();
    sei.lpParameters = params.c_str();
    sei.lpDirectory = cwd ? dir.c_str() : nullptr;
    sei.nShow = show_command(show);
    BOOL started;
    {
        ChildStderrGuard guard;  // the program is started from this process under Wine
        started = ShellExecuteExW(&sei);
    }
    if (!started) throw Error::wrap(os_error(GetLastError()), "ShellExecuteExW(runas) failed");
    HANDLE h = sei.hProcess;
    bool valid = h != nullptr && h != INVALID_HANDLE_VALUE;
    uint32_t pid = valid ? GetProcessId(h) : 0;
    if (wait && valid) {
        DWORD ms = INFINITE;
        if (timeout > 0) {
            double v = timeout * 1000.0;
            ms = v >= 4294967295.0 ? 4294967295u : static_cast<DWORD>(v);
        }
        HANDLE waits[2] = {h, interrupt_event()};
        DWORD r = WaitForMultipleObjects(waits[1] ? 2 : 1, waits, FALSE, ms);
        if (r == WAIT_OBJECT_0 + 1) {
            // What it started ends with it, as far as this process may end it.
            end_child_tree(h);
            CloseHandle(h);
            throw Interrupted();
        }
        DWORD code = 0;
        if (!GetExitCodeProcess(h, &code)) code = 0;
        CloseHandle(h);
        if (r != WAIT_OBJECT_0) throw Error("Elevated process timed out after " + seconds_text(timeout) + "s");
        return Json{{"executable", executable}, {"elevated", true}, {"pid", pid}, {"exit_code", code}};
    }
    if (valid) CloseHandle(h);
    return Json{{"executable", executable}, {"elevated", true}, {"pid", pid}, {"started", true}};
}

}  // namespace

std::string from_console_code_page(const std::string& bytes) {
    // A child converts its text for a pipe with its console's output code page,
    // which is ours when it shares our console. Without a console (a detached
    // start; every start under Wine) programs fall back to the ANSI code page.
    UINT cp = GetConsoleOutputCP();
    if (cp == 0) cp = GetACP();
    if (cp == CP_UTF8 || bytes.empty() || bytes.size() > 0x7FFFFFFF) return utf8_lossy(bytes);
    const int in = static_cast<int>(bytes.size());
    int n = MultiByteToWideChar(cp, 0, bytes.data(), in, nullptr, 0);
    if (n <= 0) return utf8_lossy(bytes);
    std::wstring w(static_cast<size_t>(n), L'\0');
    n = MultiByteToWideChar(cp, 0, bytes.data(), in, w.data(), n);
    w.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return to_utf8(w);
}

Json run_process(const std::string& executable, const std::optional<std::vector<std::string>>& args_in,
                 const std::optional<std::string>& raw_args, const std::optional<std::string>& cwd, bool elevated,
                 bool wait, double timeout, const std::string& show, uint64_t detect_window_ms) {
    const std::vector<std::string> args = args_in ? *args_in : std::vector<std::string>{};
    if (elevated) return run_elevated(executable, args, raw_args, cwd, wait, timeout, show);

    const std::string fail_context = (wait ? "Failed to launch '" : "Failed to start '") + executable + "'";
    std::set<uint64_t> baseline;
    if (!wait && detect_window_ms > 0) baseline = window_baseline();

    StartPlan plan = with_context(fail_context, [&] { return plan_start(executable, args, raw_args); });
    std::wstring wcwd = cwd ? to_wide(*cwd) : std::wstring();

    // A child that is waited for shares our input and has its output captured;
    // one that runs on by itself gets the null device for all three.
    Handle out_write, err_write;
    CapturedPipe out, err;
    if (wait) {
        out_write.h = out.create();
        if (!out_write.h) throw Error::wrap(os_error(GetLastError()), fail_context);
        err_write.h = err.create();
        if (!err_write.h) throw Error::wrap(os_error(GetLastError()), fail_context);
    }
    // A waited child runs in a job, so that a time-out or the output bound
    // ends all it started, whatever became of the parents in between.
    std::optional<ChildJob> job;
    if (wait) job.emplace();
    std::optional<PROCESS_INFORMATION> pi = start_child({.program = plan.application,
                                                         .command_line = plan.command_line,
                                                         .flags = CREATE_UNICODE_ENVIRONMENT | (job ? job->start_flags() : 0),
                                                         .cwd = cwd ? wcwd.c_str() : nullptr,
                                                         .in = wait ? own_std_handle(STD_INPUT_HANDLE) : nullptr,
                                                         .out = out_write.h,
                                                         .err = err_write.h});
    if (!pi) throw Error::wrap(Error(os_error_text_for(GetLastError(), to_utf8(plan.application))), fail_context);
    Handle process(pi->hProcess), thread(pi->hThread);
    const uint32_t pid = pi->dwProcessId;
    if (job) job->adopt(process.h, thread.h);
    const auto started = Clock::now();

    if (!wait) {
        Json window = nullptr;
        if (detect_window_ms > 0) window = detect_window(pid, baseline, deadline_after(detect_window_ms));
        return Json{{"executable", executable}, {"pid", pid}, {"started", true}, {"window", std::move(window)}};
    }

    // Only the child holds the write ends now, so the pipes break when it is gone.
    out_write.reset();
    err_write.reset();
    if (!out.start() || !err.start()) {
        DWORD code = GetLastError();
        TerminateProcess(process.h, 1);
        throw os_error(code);
    }
    std::optional<uint64_t> limit = timeout_ms(timeout);
    const auto deadline = limit ? started + std::chrono::milliseconds(*limit) : Clock::time_point::max();
    for (;;) {
        const ChildWait waited = wait_for_child(process.h, 50, {&out, &err});
        if (waited == ChildWait::exited) break;
        if (waited == ChildWait::failed) throw os_error(GetLastError());
        if (waited == ChildWait::interrupted) {
            job->end(process.h);
            throw Interrupted();
        }
        // The whole tree goes, so that nothing it started runs on unseen or
        // holds the pipes open.
        if (waited == ChildWait::output_full) {
            job->end(process.h);
            throw output_bound_error(executable, *overflowed(out, err));
        }
        if (limit && Clock::now() >= deadline) {
            // What it wrote until then comes with the error.
            job->end(process.h);
            std::string out_bytes = out.finish(200), err_bytes = err.finish(50);
            throw timed_out_error(executable, timeout, out_bytes, err_bytes);
        }
    }
    // The readers end with the pipes. A process the child started may hold
    // them open: then take what has arrived by a short grace period (which
    // counts against the bound too).
    std::string out_bytes = out.finish(200), err_bytes = err.finish(50);
    if (std::optional<OutputStream> stream = overflowed(out, err)) {
        job->end(process.h);
        throw output_bound_error(executable, *stream);
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process.h, &code)) throw os_error(GetLastError());
    // A program that failed once a stop request had come was most likely ended
    // by it (the same Ctrl-C reaches the console's programs): the run was cut
    // short, and what it started goes with it.
    if (code != 0 && interrupt_requested() != InterruptKind::none) {
        job->end(process.h);
        throw Interrupted();
    }
    return Json{{"executable", executable},
                {"pid", pid},
                {"returncode", static_cast<int32_t>(code)},
                {"stdout", decode_output(out_bytes)},
                {"stderr", decode_output(err_bytes)}};
}

}  // namespace tovak::win32
