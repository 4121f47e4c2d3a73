#include <windows.h>

#include <cwchar>
#include <string_view>

#include "backend/process.h"
#include "backend/win32/child_process.h"
#include "backend/win32/handle.h"
#include "backend/win32/os_error.h"
#include "backend/win32/wide.h"
#include "support/error.h"

namespace tovak::win32 {

uint32_t spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    std::wstring wline = to_wide(cmdline::windows_command_line(program, args));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, wline.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                        nullptr, nullptr, &si, &pi)) {
        DWORD code = GetLastError();
        throw Error::wrap(Error(os_error_text(code)), "CreateProcessW failed for '" + program + "'");
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return pi.dwProcessId;
}

uint32_t spawn_background(const std::string& program, const std::vector<std::string>& args) {
    return spawn_background(program, args, {});
}

uint32_t spawn_background(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& without_env) {
    // This process's environment block without the named variables; it is
    // already in the order the system keeps.
    std::wstring block;
    if (wchar_t* env = GetEnvironmentStringsW()) {
        for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
            const std::wstring_view entry(p);
            const size_t eq = entry.find(L'=', 1);  // "=C:=C:\x" entries start with '='
            const std::wstring_view name = entry.substr(0, eq);
            bool dropped = false;
            for (const std::string& n : without_env) {
                const std::wstring wn = to_wide(n);
                dropped = dropped || CompareStringOrdinal(name.data(), static_cast<int>(name.size()), wn.data(),
                                                          static_cast<int>(wn.size()), TRUE) == CSTR_EQUAL;
            }
            if (!dropped) block.append(entry).push_back(L'\0');
        }
        FreeEnvironmentStringsW(env);
    }
    block.push_back(L'\0');
    Handle null_in(open_null_device(GENERIC_READ)), null_out(open_null_device(GENERIC_WRITE));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.hStdInput = null_in.h;
    si.hStdOutput = null_out.h;
    si.hStdError = null_out.h;
    PROCESS_INFORMATION pi{};
    const std::wstring application = to_wide(program);
    std::wstring line = to_wide(cmdline::windows_command_line(program, args));
    if (!create_process_with_std_handles(application.c_str(), line,
                                         DETACHED_PROCESS | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, si,
                                         pi, block.c_str()))
        throw Error(os_error_text(GetLastError()));
    const DWORD pid = GetProcessId(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return pid ? pid : pi.dwProcessId;
}

}  // namespace tovak::win32
