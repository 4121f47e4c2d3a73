#include <windows.h>

#include "backend/process.h"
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

}  // namespace tovak::win32
