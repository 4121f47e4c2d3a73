#include "backend/win32/os_error.h"

#include <windows.h>

#include "backend/os_message.h"
#include "backend/win32/wide.h"

namespace tovak::win32 {

std::string system_message(uint32_t code, std::string_view subject) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n && buf) text = to_utf8(buf, n);
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return fill_message_inserts(text, subject);
}

std::string os_error_text(uint32_t code, std::string_view subject) {
    std::string text = system_message(code, subject);
    if (text.empty()) text = "Unknown error";
    return text + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text_for(uint32_t code, const std::string& name) { return os_error_text(code, "'" + name + "'"); }

Error last_os_error() { return Error(os_error_text(GetLastError())); }

}  // namespace tovak::win32
