#include "backend/clipboard.h"

#include <windows.h>

#include <cstring>

#include "backend/win32/platform_error.h"
#include "backend/win32/wide.h"
#include "support/unicode.h"

namespace tovak::win32 {

std::string clipboard_get() {
    if (!OpenClipboard(nullptr)) throw Error("OpenClipboard failed");
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (!data) {
        DWORD code = GetLastError();
        CloseClipboard();
        // Without a recorded error code the clipboard simply holds no text; the
        // system's text for code 0 would read as a success.
        if (code == ERROR_SUCCESS) throw Error("The clipboard holds no text");
        throw platform_error(code);
    }
    std::string text;
    if (auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
        // Read no further than the block, even when it lacks its NUL.
        size_t max_units = GlobalSize(data) / sizeof(wchar_t);
        size_t n = 0;
        while (n < max_units && units[n] != L'\0') ++n;
        text = to_utf8(units, n);
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

Json clipboard_set(const std::string& text) {
    std::wstring w = to_wide(text);
    size_t bytes = (w.size() + 1) * sizeof(wchar_t);
    if (!OpenClipboard(nullptr)) throw Error("OpenClipboard failed");
    auto fail = [](Error e) {
        CloseClipboard();
        throw e;
    };
    if (!EmptyClipboard()) fail(last_platform_error());
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!block) fail(last_platform_error());
    void* p = GlobalLock(block);
    if (!p) {
        GlobalFree(block);
        fail(Error("GlobalLock failed"));
    }
    std::memcpy(p, w.c_str(), bytes);
    GlobalUnlock(block);
    if (!SetClipboardData(CF_UNICODETEXT, block)) {
        Error e = last_platform_error();
        GlobalFree(block);  // still ours: the clipboard did not take it
        fail(e);
    }
    CloseClipboard();
    return {{"length", utf8_char_count(text)}};
}

Json clipboard_clear() {
    if (!OpenClipboard(nullptr)) throw Error::wrap(last_platform_error(), "OpenClipboard failed");
    if (!EmptyClipboard()) {
        Error cause = last_platform_error();
        CloseClipboard();
        throw Error::wrap(cause, "EmptyClipboard failed");
    }
    CloseClipboard();
    return {{"cleared", true}};
}

}  // namespace tovak::win32
