#include "backend/win32/os_error.h"

#include <windows.h>

#include "backend/win32/wide.h"

namespace tovak::win32 {

std::string system_message(uint32_t code) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n && buf) text = to_utf8(buf, n);
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string os_error_text(uint32_t code) {
    std::string text = system_message(code);
    if (text.empty()) text = "Unknown error";
    return text + " (os error " + std::to_string(code) + ")";
}

Error last_os_error() { return Error(os_error_text(GetLastError())); }

}  // namespace tovak::win32
