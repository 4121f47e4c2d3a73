#include <windows.h>

#include <utility>

#include "backend/process.h"
#include "backend/user_env.h"
#include "backend/win32/child_process.h"
#include "backend/win32/os_error.h"
#include "backend/win32/wide.h"
#include "support/error.h"

namespace tovak::win32 {

HeldProcess spawn_detached_held(const std::string& program, const std::vector<std::string>& args) {
    // A program given by name is looked for in the system folders and on the
    // search path, never in the current folder (where CreateProcessW's own
    // lookup would take a cmd.exe or ssh.exe anyone left there). Its standard
    // streams are the null device: nothing of ours, such as the pipe our
    // caller reads, stays open in it.
    const std::optional<std::wstring> found = find_program_to_start(program, to_wide(env_var("PATH").value_or("")));
    if (!found) {
        throw Error::wrap(Error(os_error_text_for(ERROR_FILE_NOT_FOUND, program)),
                          "CreateProcessW failed for '" + program + "'");
    }
    std::optional<PROCESS_INFORMATION> pi;
    try {
        pi = start_child(
            {.program = *found, .args = args, .flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP});
    } catch (const Error& e) {
        throw Error::wrap(e, "CreateProcessW failed for '" + program + "'");
    }
    if (!pi) {
        const DWORD code = GetLastError();
        throw Error::wrap(Error(os_error_text_for(code, program)), "CreateProcessW failed for '" + program + "'");
    }
    CloseHandle(pi->hThread);
    return HeldProcess(pi->dwProcessId, reinterpret_cast<uintptr_t>(pi->hProcess));
}

uint32_t spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    return spawn_detached_held(program, args).pid();
}

HeldProcess::HeldProcess(HeldProcess&& other) noexcept
    : pid_(other.pid_), handle_(std::exchange(other.handle_, 0)), exit_(other.exit_) {}

HeldProcess::~HeldProcess() {
    if (handle_) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::optional<uint32_t> HeldProcess::exit_code() {
    if (exit_ || !handle_) return exit_;
    const HANDLE process = reinterpret_cast<HANDLE>(handle_);
    DWORD code = 0;
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code)) exit_ = code;
    return exit_;
}

uint32_t spawn_background(const std::string& program, const std::vector<std::string>& args) {
    return spawn_background(program, args, {});
}

uint32_t spawn_background(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& without_env) {
    const std::wstring block = environment_block(child_environment({}, without_env));
    std::optional<PROCESS_INFORMATION> pi =
        start_child({.program = to_wide(program),
                     .args = args,
                     .flags = DETACHED_PROCESS | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                     .environment = block.c_str()});
    if (!pi) throw Error(os_error_text_for(GetLastError(), program));
    const DWORD pid = GetProcessId(pi->hProcess);
    CloseHandle(pi->hThread);
    CloseHandle(pi->hProcess);
    return pid ? pid : pi->dwProcessId;
}

}  // namespace tovak::win32
