#include <windows.h>

#include "backend/process.h"
#include "backend/win32/wide.h"
#include "support/error.h"

namespace tovak::win32 {

namespace {

std::string error_text(DWORD code) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    std::string text;
    if (n && buf) text = to_utf8(buf, n);
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace

uint32_t spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    std::string line = win32_apps::quote_windows_arg(program);
    for (const auto& a : args) line += " " + win32_apps::quote_windows_arg(a);
    std::wstring wline = to_wide(line);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, wline.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                        nullptr, nullptr, &si, &pi)) {
        DWORD code = GetLastError();
        throw Error::wrap(Error(error_text(code)), "CreateProcessW failed for '" + program + "'");
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return pi.dwProcessId;
}

}  // namespace tovak::win32
