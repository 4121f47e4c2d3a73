#include "backend/win32/window_lookup.h"

#include <windows.h>
#include <dwmapi.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <vector>

#include "backend/screen.h"
#include "backend/win32/wide.h"
#include "support/error.h"

namespace tovak::win32 {

namespace {

std::string hex_upper(uint64_t v, int min_digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llX", min_digits, static_cast<unsigned long long>(v));
    return std::string("0x") + buf;
}

HWND as_hwnd(uint64_t v) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(v)); }

std::wstring lower(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

std::wstring window_text(HWND h) {
    int n = GetWindowTextLengthW(h);
    if (n <= 0) return {};
    std::wstring buf(size_t(n) + 1, L'\0');
    int got = GetWindowTextW(h, buf.data(), n + 1);
    buf.resize(size_t(std::max(got, 0)));
    return buf;
}

Rect window_rect(HWND h) {
    RECT r{};
    if (FAILED(DwmGetWindowAttribute(h, DWMWA_EXTENDED_FRAME_BOUNDS, &r, sizeof r)) || r.right <= r.left ||
        r.bottom <= r.top)
        GetWindowRect(h, &r);
    return make_rect(r.left, r.top, std::max<LONG>(r.right - r.left, 0), std::max<LONG>(r.bottom - r.top, 0));
}

WindowInfo window_info(HWND h) {
    WindowInfo w;
    w.hwnd = reinterpret_cast<uintptr_t>(h);
    w.hwnd_hex = hex_upper(w.hwnd, 8);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    w.pid = pid;
    if (HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
        wchar_t path[MAX_PATH];
        DWORD n = MAX_PATH;
        if (QueryFullProcessImageNameW(p, 0, path, &n)) {
            std::wstring full(path, n);
            size_t slash = full.find_last_of(L"\\/");
            w.process_name = to_utf8(slash == std::wstring::npos ? full : full.substr(slash + 1));
        }
        CloseHandle(p);
    }
    wchar_t cls[256];
    int cn = GetClassNameW(h, cls, 256);
    w.class_name = to_utf8(cls, size_t(std::max(cn, 0)));
    w.title = to_utf8(window_text(h));
    w.visible = IsWindowVisible(h) != 0;
    w.state = !w.visible ? "hidden" : IsIconic(h) ? "minimized" : IsZoomed(h) ? "maximized" : "normal";
    w.is_foreground = GetForegroundWindow() == h;
    w.is_topmost = (GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    DWORD_PTR res = 0;
    w.is_responding = SendMessageTimeoutW(h, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 120, &res) != 0;
    w.rect = window_rect(h);
    return w;
}

std::vector<HWND> top_level_windows() {
    std::vector<HWND> out;
    EnumWindows(
        [](HWND h, LPARAM p) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

// First window whose title contains `needle` (case-insensitive): visible ones first.
HWND find_by_title(const std::string& needle) {
    std::wstring n = lower(to_wide(needle));
    auto windows = top_level_windows();
    for (int pass = 0; pass < 2; ++pass)
        for (HWND h : windows) {
            if (pass == 0 && !IsWindowVisible(h)) continue;
            if (lower(window_text(h)).find(n) != std::wstring::npos) return h;
        }
    return nullptr;
}

std::optional<uint64_t> parse_handle(const std::string& s) {
    if (s.empty()) return std::nullopt;
    bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const char* digits = hex ? s.c_str() + 2 : s.c_str();
    if (!*digits) return std::nullopt;
    char* end = nullptr;
    unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
    if (*end != '\0' || std::isspace(static_cast<unsigned char>(*digits)) || *digits == '-' || *digits == '+')
        return std::nullopt;
    return v;
}

}  // namespace

WindowInfo resolve_capture_window(const std::optional<std::string>& target, std::optional<uint64_t> hwnd,
                                  const std::optional<std::string>& title) {
    if (hwnd) {
        if (!IsWindow(as_hwnd(*hwnd))) throw Error("Window HWND " + hex_upper(*hwnd, 1) + " not found");
        return window_info(as_hwnd(*hwnd));
    }
    if (target) {
        if (auto h = parse_handle(*target); h && IsWindow(as_hwnd(*h))) return window_info(as_hwnd(*h));
        if (HWND h = find_by_title(*target)) return window_info(h);
        throw Error("No window matched target '" + *target + "'");
    }
    if (title) {
        if (HWND h = find_by_title(*title)) return window_info(h);
    }
    throw Error("No window matched filter");
}

WindowInfo focus_capture_window(uint64_t hwnd) {
    HWND h = as_hwnd(hwnd);
    if (!IsWindow(h)) throw Error("Invalid HWND " + hex_upper(hwnd, 1));
    if (IsIconic(h)) ShowWindow(h, SW_RESTORE);
    SetForegroundWindow(h);
    BringWindowToTop(h);
    if (!IsWindow(h)) throw Error("Window " + hex_upper(hwnd, 1) + " vanished during focus");
    return window_info(h);
}

std::optional<WindowInfo> foreground_capture_window() {
    HWND h = GetForegroundWindow();
    if (!h) return std::nullopt;
    return window_info(h);
}

std::optional<uint64_t> foreground_window_handle() {
    HWND h = GetForegroundWindow();
    if (!h) return std::nullopt;
    return reinterpret_cast<uintptr_t>(h);
}

}  // namespace tovak::win32
