#include "backend/win32/platform_error.h"

#include <cstdio>

#include "backend/win32/wide.h"

namespace tovak::win32 {

std::string platform_error_text(DWORD code) {
    // HRESULT_FROM_WIN32
    DWORD hr = (static_cast<LONG>(code) <= 0) ? code : ((code & 0x0000FFFF) | 0x80070000);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, hr, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n && buf) text = to_utf8(buf, n);
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.empty()) return hex;
    return text + " (" + hex + ")";
}

}  // namespace tovak::win32
