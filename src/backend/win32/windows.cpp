#include "backend/windows.h"

#include <windows.h>
#include <dwmapi.h>

#include <chrono>
#include <thread>

#include "backend/input.h"
#include "backend/processes.h"
#include "backend/win32/platform_error.h"
#include "backend/win32/wide.h"
#include "support/error.h"

namespace tovak::win32 {

namespace {

HWND to_hwnd(uint64_t h) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(h)); }
uint64_t from_hwnd(HWND h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }

std::string process_name(uint32_t pid, ProcessNameCache& cache) {
    if (auto it = cache.find(pid); it != cache.end()) return it->second;
    std::string name;
    if (pid != 0) {
        if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
            wchar_t path[512];
            DWORD size = 512;
            if (QueryFullProcessImageNameW(process, 0, path, &size)) {
                std::wstring full(path, size);
                size_t slash = full.find_last_of(L"\\/");
                name = to_utf8(slash == std::wstring::npos ? full : full.substr(slash + 1));
            }
            CloseHandle(process);
        }
    }
    cache.emplace(pid, name);
    return name;
}

// Frame bounds from the window manager, else the window rectangle (Wine and
// older systems have no frame attribute).
Rect window_bounds(HWND hwnd) {
    RECT rc{};
    HRESULT hr = DwmGetWindowAttribute(hwnd, DWMWA_EXTENDED_FRAME_BOUNDS, &rc, sizeof rc);
    if (FAILED(hr) || rc.right - rc.left <= 0 || rc.bottom - rc.top <= 0) {
        rc = RECT{};
        GetWindowRect(hwnd, &rc);
    }
    return rect_from_edges(rc.left, rc.top, rc.right, rc.bottom);
}

bool is_cloaked(HWND hwnd) {
    DWORD cloaked = 0;
    return SUCCEEDED(DwmGetWindowAttribute(hwnd, DWMWA_CLOAKED, &cloaked, sizeof cloaked)) && cloaked != 0;
}

struct EnumContext {
    std::vector<WindowInfo> windows;
    bool include_all = false;
    uint64_t foreground = 0;
    ProcessNameCache& cache;
};

BOOL CALLBACK enum_windows_callback(HWND hwnd, LPARAM context) {
    auto& ctx = *reinterpret_cast<EnumContext*>(context);
    if (!ctx.include_all) {
        bool tool = (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0;
        if (skip_before_record(IsWindowVisible(hwnd) != FALSE, is_cloaked(hwnd), tool)) return TRUE;
    }
    auto info = window_info(from_hwnd(hwnd), ctx.foreground, ctx.cache);
    if (!info) return TRUE;
    if (!ctx.include_all && skip_after_record(*info)) return TRUE;
    ctx.windows.push_back(std::move(*info));
    return TRUE;
}

// The records of the top-level windows, before any filter.
std::vector<WindowInfo> enumerate(bool include_all, uint64_t foreground, ProcessNameCache& cache) {
    EnumContext ctx{{}, include_all, foreground, cache};
    EnumWindows(enum_windows_callback, reinterpret_cast<LPARAM>(&ctx));
    return std::move(ctx.windows);
}

// The resolution's view of the desktop: one foreground read and one
// process-name cache for all its records.
class DesktopWindows final : public WindowSource {
public:
    DesktopWindows() : foreground_(from_hwnd(GetForegroundWindow())) {}

    std::optional<WindowInfo> window_info(uint64_t hwnd) override {
        return win32::window_info(hwnd, foreground_, cache_);
    }

    std::vector<WindowInfo> list_windows(bool include_all, const WindowFilter& f) override {
        return filter_windows(enumerate(include_all, foreground_, cache_), f);
    }

    std::optional<WindowInfo> foreground_window() override { return win32::foreground_window(); }

private:
    uint64_t foreground_;
    ProcessNameCache cache_;
};

// The window's record after a change, read with a fresh foreground and cache.
WindowInfo fresh_record(uint64_t hwnd) {
    ProcessNameCache cache;
    auto info = window_info(hwnd, from_hwnd(GetForegroundWindow()), cache);
    if (!info) throw Error("Window " + hwnd_text(hwnd) + " not found");
    return *info;
}

HWND live_window(uint64_t hwnd) {
    HWND h = to_hwnd(hwnd);
    if (!IsWindow(h)) throw Error("Invalid HWND " + hwnd_text(hwnd));
    return h;
}

// How long a window's program may take to handle a message before it counts as
// hung (the time after which the system marks a program "Not Responding").
constexpr UINT kAnswerMs = 5000;

// A live window whose program handles messages. Moving, showing or raising a
// window of another thread waits for that thread: for a hung one, for good.
HWND answering_window(uint64_t hwnd) {
    HWND h = live_window(hwnd);
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutW(h, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kAnswerMs, &ignored))
        throw Error("Window " + hwnd_text(hwnd) + " is not responding: its program has handled no message for " +
                    std::to_string(kAnswerMs / 1000) + " s; nothing was done to it");
    return h;
}

}  // namespace

std::optional<WindowInfo> window_info(uint64_t hwnd_value, uint64_t foreground_hwnd, ProcessNameCache& cache) {
    HWND hwnd = to_hwnd(hwnd_value);
    if (!IsWindow(hwnd)) return std::nullopt;
    WindowInfo w;
    w.hwnd = hwnd_value;
    w.hwnd_hex = hwnd_hex(hwnd_value);
    w.visible = IsWindowVisible(hwnd) != FALSE;

    int len = GetWindowTextLengthW(hwnd);
    if (len >= 1) {
        std::wstring buf(static_cast<size_t>(len) + 2, L'\0');
        int copied = GetWindowTextW(hwnd, buf.data(), len + 2);
        w.title = to_utf8(buf.data(), copied > 0 ? static_cast<size_t>(copied) : 0);
    }
    wchar_t cls[256];
    int cls_len = GetClassNameW(hwnd, cls, 256);
    w.class_name = to_utf8(cls, cls_len > 0 ? static_cast<size_t>(cls_len) : 0);

    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    w.pid = pid;
    w.process_name = process_name(pid, cache);

    w.is_topmost = (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    w.state = window_state_name(w.visible, IsIconic(hwnd) != FALSE, IsZoomed(hwnd) != FALSE);
    DWORD_PTR ignored = 0;
    w.is_responding = SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 120, &ignored) != 0;
    w.rect = window_bounds(hwnd);
    w.is_foreground = hwnd_value == foreground_hwnd;
    return w;
}

std::vector<WindowInfo> list_windows(bool include_all, const std::optional<std::string>& title_filter,
                                     const std::optional<std::string>& process_filter,
                                     std::optional<uint32_t> pid_filter,
                                     const std::optional<std::string>& class_filter) {
    ProcessNameCache cache;
    return filter_windows(enumerate(include_all, from_hwnd(GetForegroundWindow()), cache),
                          WindowFilter{title_filter, process_filter, pid_filter, class_filter});
}

std::optional<WindowInfo> foreground_window() {
    HWND fg = GetForegroundWindow();
    if (!fg) return std::nullopt;
    ProcessNameCache cache;
    return window_info(from_hwnd(fg), from_hwnd(fg), cache);
}

WindowInfo resolve_target_window(const std::optional<std::string>& target, std::optional<uint64_t> hwnd,
                                 const std::optional<std::string>& title, const std::optional<std::string>& process,
                                 std::optional<uint32_t> pid, std::optional<uint64_t> fallback_hwnd) {
    DesktopWindows desktop;
    return resolve_target_window(desktop, target, hwnd, title, process, pid, fallback_hwnd);
}

WindowInfo focus_window(uint64_t hwnd_value) {
    HWND hwnd = answering_window(hwnd_value);
    if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
    AllowSetForegroundWindow(ASFW_ANY);

    // Windows lets a thread move the foreground only while it shares input
    // with the current foreground thread, and after a key press.
    DWORD self = GetCurrentThreadId();
    DWORD fg_thread = 0;
    if (HWND fg = GetForegroundWindow()) fg_thread = GetWindowThreadProcessId(fg, nullptr);
    bool attached = fg_thread != 0 && fg_thread != self && AttachThreadInput(self, fg_thread, TRUE);
    try {
        tap_alt();
    } catch (const Error&) {
    }
    BringWindowToTop(hwnd);
    SetForegroundWindow(hwnd);
    if (attached) AttachThreadInput(self, fg_thread, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));

    ProcessNameCache cache;
    auto info = window_info(hwnd_value, from_hwnd(GetForegroundWindow()), cache);
    if (!info) throw Error("Window " + hwnd_text(hwnd_value) + " vanished during focus");
    return *info;
}

WindowInfo set_window_geometry(uint64_t hwnd_value, std::optional<int32_t> x, std::optional<int32_t> y,
                               std::optional<int32_t> width, std::optional<int32_t> height) {
    HWND hwnd = answering_window(hwnd_value);
    if (IsIconic(hwnd) || IsZoomed(hwnd)) ShowWindow(hwnd, SW_RESTORE);
    RECT rc{};
    GetWindowRect(hwnd, &rc);
    Placement p = plan_placement(rc.left, rc.top, rc.right, rc.bottom, x, y, width, height);
    if (!SetWindowPos(hwnd, nullptr, p.x, p.y, p.width, p.height, SWP_NOZORDER | SWP_NOACTIVATE))
        throw Error::wrap(last_platform_error(), "SetWindowPos failed");
    return fresh_record(hwnd_value);
}

WindowInfo set_window_state(uint64_t hwnd_value, const std::string& state) {
    HWND hwnd = answering_window(hwnd_value);
    const UINT keep_place = SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE;
    switch (parse_window_state(state)) {
    case ShowCommand::Show: ShowWindow(hwnd, SW_SHOW); break;
    case ShowCommand::Hide: ShowWindow(hwnd, SW_HIDE); break;
    case ShowCommand::Restore: ShowWindow(hwnd, SW_RESTORE); break;
    case ShowCommand::Minimize: ShowWindow(hwnd, SW_MINIMIZE); break;
    case ShowCommand::Maximize: ShowWindow(hwnd, SW_SHOWMAXIMIZED); break;
    case ShowCommand::Topmost: SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, keep_place); break;
    case ShowCommand::NoTopmost: SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, keep_place); break;
    }
    return fresh_record(hwnd_value);
}

std::optional<std::string> other_program_at(int32_t x, int32_t y, uint64_t hwnd_value) {
    HWND own = to_hwnd(hwnd_value);
    HWND hit = WindowFromPoint(POINT{x, y});
    if (!hit || !IsWindow(own)) return std::nullopt;
    // A window hosted inside the top-level one (an app's own frame) is part of it.
    HWND hit_root = GetAncestor(hit, GA_ROOT);
    if (hit_root == GetAncestor(own, GA_ROOT)) return std::nullopt;
    DWORD own_pid = 0, hit_pid = 0;
    GetWindowThreadProcessId(own, &own_pid);
    GetWindowThreadProcessId(hit, &hit_pid);
    if (hit_pid == 0 || hit_pid == own_pid) return std::nullopt;
    ProcessNameCache cache;
    auto info = window_info(from_hwnd(hit_root ? hit_root : hit), 0, cache);
    if (!info) return std::nullopt;
    return "'" + info->title + "' (" + info->process_name + ")";
}

Json close_window(uint64_t hwnd_value, bool force) {
    HWND hwnd = live_window(hwnd_value);
    Json out{{"hwnd", hwnd_value}, {"hwnd_hex", hwnd_hex(hwnd_value)}};
    if (!force) {
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
        out["method"] = "WM_CLOSE";
        return out;
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != 0) {
        try {
            win32_apps::end_process(pid);
        } catch (const Error& e) {
            throw Error::wrap(e, "Could not close window " + hwnd_hex(hwnd_value) + " by ending its process");
        }
    }
    out["method"] = "taskkill_force";
    out["pid"] = pid;
    return out;
}

}  // namespace tovak::win32
