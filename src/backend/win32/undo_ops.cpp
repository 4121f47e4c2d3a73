#include "backend/undo_ops.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "backend/win32/os_error.h"
#include "backend/win32/wide.h"
#include "support/error.h"

namespace tovak::win32 {

namespace {

HWND to_hwnd(uint64_t h) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(h)); }

std::string hex_handle(uint64_t h) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(h));
    return buf;
}

std::string exe_name_of(DWORD pid) {
    HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!p) return {};
    wchar_t buf[MAX_PATH * 4];
    DWORD n = static_cast<DWORD>(std::size(buf));
    std::string out;
    if (QueryFullProcessImageNameW(p, 0, buf, &n)) {
        std::wstring full(buf, n);
        out = to_utf8(full.substr(full.find_last_of(L"\\/") + 1));
    }
    CloseHandle(p);
    return out;
}

Rect rect_from_edges(LONG left, LONG top, LONG right, LONG bottom) {
    Rect r;
    r.x = left;
    r.y = top;
    r.width = right - left < 1 ? 0 : right - left;
    r.height = bottom - top < 1 ? 0 : bottom - top;
    r.center_x = r.x + r.width / 2;
    r.center_y = r.y + r.height / 2;
    return r;
}

WindowInfo window_info(HWND hwnd) {
    WindowInfo w;
    w.hwnd = reinterpret_cast<uintptr_t>(hwnd);
    w.hwnd_hex = hex_handle(w.hwnd);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    w.pid = pid;
    w.process_name = exe_name_of(pid);
    wchar_t cls[256];
    int n = GetClassNameW(hwnd, cls, 256);
    w.class_name = to_utf8(cls, n > 0 ? static_cast<size_t>(n) : 0);
    int len = GetWindowTextLengthW(hwnd);
    std::wstring title(static_cast<size_t>(len) + 1, L'\0');
    n = GetWindowTextW(hwnd, title.data(), len + 1);
    w.title = to_utf8(title.data(), n > 0 ? static_cast<size_t>(n) : 0);
    w.visible = IsWindowVisible(hwnd) != FALSE;
    w.state = !w.visible ? "hidden" : IsIconic(hwnd) ? "minimized" : IsZoomed(hwnd) ? "maximized" : "normal";
    w.is_foreground = GetForegroundWindow() == hwnd;
    w.is_topmost = (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    DWORD_PTR ignored = 0;
    w.is_responding = SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 120, &ignored) != 0;
    RECT rc{};
    GetWindowRect(hwnd, &rc);
    w.rect = rect_from_edges(rc.left, rc.top, rc.right, rc.bottom);
    return w;
}

HWND live_window(uint64_t h) {
    HWND hwnd = to_hwnd(h);
    if (!IsWindow(hwnd)) throw Error("Invalid HWND " + hex_handle(h));
    return hwnd;
}

class Clipboard {
public:
    Clipboard() {
        for (int i = 0; i < 10 && !open_; ++i) {
            open_ = OpenClipboard(nullptr) != FALSE;
            if (!open_) Sleep(20);
        }
        if (!open_) throw Error("OpenClipboard failed");
    }
    ~Clipboard() {
        if (open_) CloseClipboard();
    }

private:
    bool open_ = false;
};

}  // namespace




WindowInfo focus_window(uint64_t h) {
    HWND hwnd = live_window(h);
    if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
    BringWindowToTop(hwnd);
    SetForegroundWindow(hwnd);
    if (!IsWindow(hwnd)) throw Error("Window " + hex_handle(h) + " vanished during focus");
    return window_info(hwnd);
}

WindowInfo set_window_state(uint64_t h, const std::string& state) {
    HWND hwnd = live_window(h);
    if (state == "topmost" || state == "notopmost") {
        SetWindowPos(hwnd, state == "topmost" ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        return window_info(hwnd);
    }
    int cmd;
    if (state == "show") cmd = SW_SHOW;
    else if (state == "hide" || state == "hidden") cmd = SW_HIDE;
    else if (state == "normal" || state == "restore") cmd = SW_RESTORE;
    else if (state == "minimize" || state == "minimized") cmd = SW_MINIMIZE;
    else if (state == "maximize" || state == "maximized") cmd = SW_MAXIMIZE;
    else throw Error("Unsupported window state: " + state);
    ShowWindow(hwnd, cmd);
    return window_info(hwnd);
}

WindowInfo set_window_geometry(uint64_t h, std::optional<int32_t> x, std::optional<int32_t> y,
                               std::optional<int32_t> width, std::optional<int32_t> height) {
    HWND hwnd = live_window(h);
    if (IsIconic(hwnd) || IsZoomed(hwnd)) ShowWindow(hwnd, SW_RESTORE);
    RECT rc{};
    GetWindowRect(hwnd, &rc);
    const int nx = x.value_or(rc.left), ny = y.value_or(rc.top);
    int nw = width.value_or(rc.right - rc.left), nh = height.value_or(rc.bottom - rc.top);
    if (nw < 50) nw = 50;
    if (nh < 30) nh = 30;
    if (!SetWindowPos(hwnd, nullptr, nx, ny, nw, nh, SWP_NOZORDER | SWP_NOACTIVATE)) throw Error("SetWindowPos failed");
    return window_info(hwnd);
}

}  // namespace tovak::win32
