#include "backend/tools.h"

#include <windows.h>

#include "backend/win32/child_process.h"
#include "backend/win32/handle.h"
#include "backend/win32/platform_error.h"
#include "backend/win32/wide.h"
#include "backend/user_env.h"
#include "support/cmdline.h"

namespace tovak::win32 {

namespace {

// Starts `path` with `args` and the given creation flags, standard input on the
// null device and both output streams captured, and waits for it.
ToolResult run_captured(const std::string& path, const std::vector<std::string>& args, DWORD flags) {
    const std::wstring app = to_wide(path);
    Handle out_write, err_write;
    CapturedPipe out, err;
    out_write.h = out.create();
    if (!out_write.h) throw last_platform_error();
    err_write.h = err.create();
    if (!err_write.h) throw last_platform_error();
    // Only the three standard handles go to the tool, so that no other handle of
    // this process (such as the pipe our own caller reads) is held open by it.
    std::optional<PROCESS_INFORMATION> pi = start_child({.application = app.c_str(),
                                                         .command_line = to_wide(cmdline::windows_command_line(path, args)),
                                                         .flags = flags,
                                                         .out = out_write.h,
                                                         .err = err_write.h});
    if (!pi) throw last_platform_error();
    Handle process(pi->hProcess), thread(pi->hThread);
    // Our copies of the write ends must go, or the reads never see the end.
    out_write.reset();
    err_write.reset();
    if (!out.start() || !err.start()) {
        const Error error = last_platform_error();
        TerminateProcess(process.h, 1);
        throw error;
    }

    ToolResult result;
    result.out = out.finish(INFINITE);
    result.err = err.finish(INFINITE);
    WaitForSingleObject(process.h, INFINITE);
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

ToolResult run_tool(const std::string& path, const std::vector<std::string>& args) {
    return run_captured(path, args, 0);
}

}  // namespace tovak::win32
