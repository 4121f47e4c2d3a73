#include "backend/screen.h"

#include <windows.h>
#include <dwmapi.h>
#include <shellscalingapi.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>

#include "backend/registry.h"
#include "backend/win32/platform_error.h"
#include "backend/win32/wide.h"
#include "backend/windows.h"
#include "support/error.h"
#include "support/windows_path.h"

namespace tovak::win32 {

namespace {

// Appends one DisplayInfo per monitor; a monitor that cannot be read is left out.
BOOL CALLBACK enum_monitors_callback(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    auto* list = reinterpret_cast<std::vector<DisplayInfo>*>(data);
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor, &info)) return TRUE;
    UINT dpi_x = 96, dpi_y = 96;
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) dpi_x = 96;
    DisplayInfo d;
    size_t n = 0;
    while (n < CCHDEVICENAME && info.szDevice[n] != L'\0') ++n;
    d.device = to_utf8(info.szDevice, n);
    d.index = static_cast<uint32_t>(list->size());
    d.dpi = dpi_x;
    d.scale = dpi_scale(dpi_x);
    const RECT& r = info.rcMonitor;
    d.x = r.left;
    d.y = r.top;
    d.width = std::max<int64_t>(int64_t(r.right) - r.left, 0);
    d.height = std::max<int64_t>(int64_t(r.bottom) - r.top, 0);
    d.is_primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
    list->push_back(std::move(d));
    return TRUE;
}

Rect virtual_screen() {
    int x = GetSystemMetrics(SM_XVIRTUALSCREEN), y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    int w = std::max(GetSystemMetrics(SM_CXVIRTUALSCREEN), 1), h = std::max(GetSystemMetrics(SM_CYVIRTUALSCREEN), 1);
    return make_rect(x, y, w, h);
}

Rect display_rect(const DisplayInfo& d) { return make_rect(d.x, d.y, d.width, d.height); }

// A memory DC with a pixel section selected into it.
struct Dc {
    HDC memory = nullptr;
    HBITMAP section = nullptr;
    HGDIOBJ previous = nullptr;
    Dc() = default;
    Dc(const Dc&) = delete;
    Dc& operator=(const Dc&) = delete;
    ~Dc() {
        if (memory && previous) SelectObject(memory, previous);
        if (section) DeleteObject(section);
        if (memory) DeleteDC(memory);
    }
};

// The screen's DC, released by the thread that took it.
struct ScreenDc {
    HDC dc = GetDC(nullptr);
    ScreenDc() {
        if (!dc) throw Error("GetDC failed");
    }
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;
    ~ScreenDc() { ReleaseDC(nullptr, dc); }
};

// Bytes of screen pixels copied per BitBlt. Wine reads the screen into a
// buffer of the blit's size, and a buffer of more than about 512 KB is
// mapped afresh for every blit: a whole 1280x1024 display in one BitBlt costs
// 70-200 ms of CPU there, in strips of at most 384 KB some 7 ms.
constexpr int kStripBytes = 384 * 1024;

int strip_rows(int width) { return std::max(1, kStripBytes / (std::max(width, 1) * 4)); }

// The 32-bit top-down pixel section a capture lands in, with its memory DC.
struct Section {
    Dc dc;
    void* bits = nullptr;
    int width = 0, height = 0;
};

// A section the system would not make: mostly one too large for its memory
// (a region far beyond the screen), for which the system's error is often
// none at all ("Success"). Says what was asked for and what the screen holds.
Error section_error(DWORD code, int w, int h) {
    const uint64_t bytes = uint64_t(w) * uint64_t(h) * 4;
    const int x = GetSystemMetrics(SM_XVIRTUALSCREEN), y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int sw = GetSystemMetrics(SM_CXVIRTUALSCREEN), sh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    std::string text = "CreateDIBSection failed: ";
    if (code != ERROR_SUCCESS) text += platform_error_text(code) + ": ";
    text += "no " + std::to_string(w) + "x" + std::to_string(h) + " image could be made (" +
            std::to_string(bytes / (1024 * 1024)) + " MB); the screen is " + std::to_string(sw) + "x" +
            std::to_string(sh) + " at " + std::to_string(x) + "," + std::to_string(y) + ": capture a region inside it";
    return Error(text);
}

void open_section(Section& s, HDC screen, int w, int h) {
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = w;
    bmi.bmiHeader.biHeight = -h;  // top-down rows
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    s.dc.memory = CreateCompatibleDC(screen);
    if (!s.dc.memory) throw Error("CreateCompatibleDC failed");
    s.dc.section = CreateDIBSection(screen, &bmi, DIB_RGB_COLORS, &s.bits, nullptr, 0);
    if (!s.dc.section || !s.bits) throw section_error(GetLastError(), w, h);
    s.dc.previous = SelectObject(s.dc.memory, s.dc.section);
    s.width = w;
    s.height = h;
}

void check_bounds(const Rect& bounds) {
    if (bounds.width <= 0 || bounds.height <= 0)
        throw Error("Invalid capture dimensions " + std::to_string(bounds.width) + "x" + std::to_string(bounds.height));
}

// Copies `bounds` of the screen into the section (of the bounds' size) and
// from there into `cap` as RGBA, reusing the capacity `cap.pixels` has.
void copy_into(const Rect& bounds, HDC screen, Section& s, ScreenCapture& cap) {
    const int w = bounds.width, h = bounds.height;
    const int rows = strip_rows(w);
    bool copied = true;
    for (int y = 0; y < h && copied; y += rows)
        copied = BitBlt(s.dc.memory, 0, y, w, std::min(rows, h - y), screen, bounds.x, bounds.y + y,
                        SRCCOPY | CAPTUREBLT) != 0;
    if (!copied) throw Error("BitBlt screen capture failed");
    GdiFlush();
    const size_t count = size_t(w) * size_t(h);
    cap.pixels.resize(count * 4);
    const auto* src = static_cast<const uint8_t*>(s.bits);
    uint8_t* dst = cap.pixels.data();
    // The section holds B, G, R and an unused byte (0 under some drivers).
    for (size_t i = 0; i < count; ++i, src += 4, dst += 4) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = 255;
    }
    cap.width = static_cast<uint32_t>(w);
    cap.height = static_cast<uint32_t>(h);
    cap.bounds = bounds;
    cap.window.reset();
}

// Copies `bounds` out of the screen into RGBA pixels.
ScreenCapture copy_screen(const Rect& bounds) {
    check_bounds(bounds);
    ScreenDc screen;
    Section section;
    open_section(section, screen.dc, bounds.width, bounds.height);
    ScreenCapture cap;
    copy_into(bounds, screen.dc, section, cap);
    return cap;
}

void check_display_index(uint64_t monitor, const std::vector<DisplayInfo>& displays) {
    if (monitor >= displays.size())
        throw Error("Monitor index " + std::to_string(monitor) + " out of range (0.." +
                    std::to_string(displays.size()) + ")");
}

Rect display_bounds(std::optional<uint64_t> monitor) {
    std::vector<DisplayInfo> displays = list_displays();
    if (monitor) {
        check_display_index(*monitor, displays);
        return display_rect(displays[*monitor]);
    }
    if (displays.empty()) return virtual_screen();
    for (const auto& d : displays)
        if (d.is_primary) return display_rect(d);
    return display_rect(displays.front());
}

std::string env_text(const wchar_t* name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n <= 1) return {};
    std::wstring buf(n, L'\0');
    DWORD got = GetEnvironmentVariableW(name, buf.data(), n);
    if (got == 0 || got >= n) return {};
    buf.resize(got);
    for (size_t i = 0; i < buf.size(); ++i) {
        wchar_t c = buf[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < buf.size() && buf[i + 1] >= 0xDC00 && buf[i + 1] <= 0xDFFF) {
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return {};  // not valid Unicode
        }
    }
    return to_utf8(buf);
}

std::string host_name() {
    DWORD n = 0;
    GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &n);
    if (n == 0) return {};
    std::wstring buf(n, L'\0');
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf.data(), &n)) return {};
    buf.resize(n);
    return to_utf8(buf);
}

}  // namespace

std::vector<DisplayInfo> list_displays() {
    std::vector<DisplayInfo> list;
    EnumDisplayMonitors(nullptr, nullptr, enum_monitors_callback, reinterpret_cast<LPARAM>(&list));
    return list;
}

void check_display_capture(std::optional<uint64_t> monitor) {
    if (monitor) check_display_index(*monitor, list_displays());
}

ScreenCapture capture_screen(std::optional<uint64_t> monitor, const std::optional<std::string>& window,
                             std::optional<uint64_t> hwnd, const std::optional<std::string>& title,
                             const std::optional<Rect>& region, bool focus) {
    if (region) return copy_screen(*region);
    if (window || hwnd || title) {
        WindowInfo info = resolve_target_window(window, hwnd, title, std::nullopt, std::nullopt, std::nullopt);
        if (focus) {
            try {
                info = focus_window(info.hwnd);
            } catch (const Error&) {
                // A window that cannot be brought forward is still captured.
            }
        }
        ScreenCapture cap = copy_screen(info.rect);
        cap.window = std::move(info);
        return cap;
    }
    return copy_screen(display_bounds(monitor));
}

struct DisplayGrabber::Impl {
    std::optional<uint64_t> monitor;
    std::unique_ptr<Section> section;
};

DisplayGrabber::DisplayGrabber(std::optional<uint64_t> monitor) : impl_(std::make_unique<Impl>()) {
    impl_->monitor = monitor;
}

DisplayGrabber::~DisplayGrabber() = default;

void DisplayGrabber::grab(ScreenCapture& out) {
    Rect bounds = display_bounds(impl_->monitor);  // read every time: displays come and go
    check_bounds(bounds);
    ScreenDc screen;
    if (!impl_->section || impl_->section->width != bounds.width || impl_->section->height != bounds.height) {
        impl_->section.reset();
        auto fresh = std::make_unique<Section>();
        open_section(*fresh, screen.dc, bounds.width, bounds.height);
        impl_->section = std::move(fresh);
    }
    copy_into(bounds, screen.dc, *impl_->section, out);
}

std::optional<uint64_t> foreground_window_handle() {
    HWND h = GetForegroundWindow();
    if (!h) return std::nullopt;
    return reinterpret_cast<uintptr_t>(h);
}

Json system_info() {
    MEMORYSTATUSEX mem{};
    mem.dwLength = sizeof mem;
    bool have_mem = GlobalMemoryStatusEx(&mem) != 0;
    DWORD cpus = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (cpus == 0) {
        SYSTEM_INFO si{};
        GetSystemInfo(&si);
        cpus = si.dwNumberOfProcessors;
    }
    std::vector<DisplayInfo> displays = list_displays();
    Rect vs = virtual_screen();
    POINT cursor{0, 0};
    if (!GetCursorPos(&cursor)) cursor = POINT{0, 0};
    Json foreground = nullptr;
    try {
        if (auto fg = foreground_window()) foreground = window_info_to_json(*fg);
    } catch (const Error&) {
    }
    std::string username = env_text(L"USERNAME");
    std::string hostname = host_name();
    const char* nt_key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    std::string os = long_os_name(reg_read_string(RegRoot::LocalMachine, nt_key, "ProductName"),
                                  reg_read_string(RegRoot::LocalMachine, nt_key, "CurrentBuildNumber"));
    return {
        {"platform", "windows"},
        {"os", os},
        {"hostname", hostname},
        {"username", username},
        {"arch", "x86_64"},
        {"cpu_count", std::max<DWORD>(cpus, 1)},
        {"memory_total_gb", gib_rounded(have_mem ? double(mem.ullTotalPhys) : 0.0)},
        {"memory_available_gb", gib_rounded(have_mem ? double(mem.ullAvailPhys) : 0.0)},
        {"virtual_screen", rect_to_json(vs)},
        {"displays", displays_to_json(displays)},
        {"cursor", {{"x", cursor.x}, {"y", cursor.y}}},
        {"foreground_window", foreground},
    };
}

std::optional<std::string> final_path_name(const std::string& path) {
    HANDLE h = CreateFileW(to_wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::wstring buf(1024, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    if (n >= buf.size()) {
        buf.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    }
    CloseHandle(h);
    if (n == 0 || n >= buf.size()) return std::nullopt;
    buf.resize(n);
    return plain_drive_path(to_utf8(buf));
}

}  // namespace tovak::win32
