#include "backend/executable.h"

#include <windows.h>

#include "backend/win32/wide.h"

namespace tovak::win32 {

std::optional<std::string> executable_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::nullopt;
        if (n < buf.size()) return to_utf8(buf.data(), n);
        if (buf.size() >= 32768) return std::nullopt;
        buf.resize(buf.size() * 2);
    }
}

}  // namespace tovak::win32
