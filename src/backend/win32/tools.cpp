#include "backend/tools.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "backend/child_output.h"
#include "backend/interrupt.h"
#include "backend/win32/child_process.h"
#include "backend/win32/handle.h"
#include "backend/win32/platform_error.h"
#include "backend/win32/wide.h"
#include "backend/user_env.h"

namespace tovak::win32 {

namespace {

// Milliseconds left until `deadline`, for a wait (INFINITE without one).
DWORD ms_left(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    if (!deadline) return INFINITE;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return 0;
    return left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
}

// Starts `path` with `args` and the given creation flags, standard input on the
// null device and both output streams captured, and waits for it (for at most
// `limit`, when given, after which it is ended).
ToolResult run_captured(const std::string& path, const std::vector<std::string>& args, DWORD flags,
                        std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (limit) deadline = std::chrono::steady_clock::now() + *limit;
    Handle out_write, err_write;
    CapturedPipe out, err;
    out_write.h = out.create();
    if (!out_write.h) throw last_platform_error();
    err_write.h = err.create();
    if (!err_write.h) throw last_platform_error();
    // Only the three standard handles go to the tool, so that no other handle of
    // this process (such as the pipe our own caller reads) is held open by it.
    // In a job, so that ending it at its limit ends all it started.
    ChildJob job;
    std::optional<PROCESS_INFORMATION> pi = start_child({.program = to_wide(path),
                                                         .args = args,
                                                         .flags = flags | job.start_flags(),
                                                         .out = out_write.h,
                                                         .err = err_write.h});
    if (!pi) throw last_platform_error();
    Handle process(pi->hProcess), thread(pi->hThread);
    job.adopt(process.h, thread.h);
    // Our copies of the write ends must go, or the reads never see the end.
    out_write.reset();
    err_write.reset();
    if (!out.start() || !err.start()) {
        const Error error = last_platform_error();
        TerminateProcess(process.h, 1);
        throw error;
    }

    ToolResult result;
    const ChildWait waited = wait_for_child(process.h, ms_left(deadline), {&out, &err});
    if (waited == ChildWait::interrupted) {
        job.end(process.h);
        throw Interrupted();
    }
    if (waited == ChildWait::time_up) {
        job.end(process.h);
        result.timed_out = true;
    }
    if (waited != ChildWait::output_full) {
        // Once the tool has exited its output ends, unless something it started
        // holds the pipe open (adb starting its server): what has arrived by
        // then is taken, and that process is left to run.
        const auto drain_until = std::chrono::steady_clock::now() +
                                 (result.timed_out ? std::chrono::milliseconds(200) : kOutputAfterExit);
        result.out = out.finish(ms_left(drain_until));
        result.err = err.finish(ms_left(drain_until));
    }
    if (std::optional<OutputStream> stream = overflowed(out, err)) {
        job.end(process.h);
        throw output_bound_error(path, *stream);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    result.exit_code = static_cast<int>(code);
    return result;
}

}  // namespace

ToolResult run_system_tool(const std::string& program, const std::vector<std::string>& args) {
    // The tool is taken from the system folder, never from the current folder or PATH.
    std::wstring folder = system_folder();
    if (folder.empty()) folder = L"C:\\Windows\\System32";
    return run_captured(to_utf8(folder) + "\\" + program, args, CREATE_NO_WINDOW);
}

ToolResult run_tool(const std::string& path, const std::vector<std::string>& args,
                    std::optional<std::chrono::milliseconds> limit) {
    return run_captured(path, args, 0, limit);
}

}  // namespace tovak::win32
