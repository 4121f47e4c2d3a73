#include "backend/win32/platform_error.h"

#include <cstdio>

#include "backend/win32/os_error.h"

namespace tovak::win32 {

std::string platform_error_text(DWORD code) {
    // HRESULT_FROM_WIN32
    DWORD hr = (static_cast<LONG>(code) <= 0) ? code : ((code & 0x0000FFFF) | 0x80070000);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
    std::string text = system_message(hr);
    if (text.empty()) return hex;
    return text + " (" + hex + ")";
}

}  // namespace tovak::win32
