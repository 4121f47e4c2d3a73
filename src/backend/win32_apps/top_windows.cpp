#include "backend/win32_apps/top_windows.h"

#include <cstdio>

#include "backend/win32/wide.h"

namespace tovak::win32_apps {

namespace {

BOOL CALLBACK collect(HWND hwnd, LPARAM lp) {
    if (IsWindowVisible(hwnd)) reinterpret_cast<std::vector<HWND>*>(lp)->push_back(hwnd);
    return TRUE;
}

std::string process_file_name(DWORD pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return {};
    wchar_t buf[MAX_PATH * 4];
    DWORD n = sizeof buf / sizeof buf[0];
    std::string out;
    if (QueryFullProcessImageNameW(h, 0, buf, &n)) {
        std::wstring path(buf, n);
        size_t slash = path.find_last_of(L"\\/");
        out = win32::to_utf8(slash == std::wstring::npos ? path : path.substr(slash + 1));
    }
    CloseHandle(h);
    return out;
}

}  // namespace

std::optional<std::vector<HWND>> visible_top_windows() {
    std::vector<HWND> out;
    if (!EnumWindows(collect, reinterpret_cast<LPARAM>(&out))) return std::nullopt;
    return out;
}

WindowInfo describe_top_window(HWND hwnd) {
    WindowInfo w;
    w.hwnd = reinterpret_cast<uint64_t>(hwnd);
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%08llX", static_cast<unsigned long long>(w.hwnd));
    w.hwnd_hex = hex;
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    w.pid = pid;
    w.process_name = process_file_name(pid);
    wchar_t cls[256] = {};
    int n = GetClassNameW(hwnd, cls, 256);
    w.class_name = win32::to_utf8(cls, n > 0 ? static_cast<size_t>(n) : 0);
    int len = GetWindowTextLengthW(hwnd);
    if (len > 0) {
        std::wstring title(static_cast<size_t>(len) + 1, L'\0');
        int got = GetWindowTextW(hwnd, title.data(), len + 1);
        w.title = win32::to_utf8(title.data(), got > 0 ? static_cast<size_t>(got) : 0);
    }
    w.visible = IsWindowVisible(hwnd) != 0;
    w.state = IsIconic(hwnd) ? "minimized" : IsZoomed(hwnd) ? "maximized" : w.visible ? "normal" : "hidden";
    w.is_foreground = GetForegroundWindow() == hwnd;
    w.is_topmost = (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    w.is_responding = !IsHungAppWindow(hwnd);
    RECT r{};
    if (GetWindowRect(hwnd, &r)) {
        w.rect.x = r.left;
        w.rect.y = r.top;
        w.rect.width = r.right - r.left;
        w.rect.height = r.bottom - r.top;
        w.rect.center_x = w.rect.x + w.rect.width / 2;
        w.rect.center_y = w.rect.y + w.rect.height / 2;
    }
    return w;
}

}  // namespace tovak::win32_apps
