#include "backend/input.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include "backend/win32/os_error.h"
#include "backend/window_core.h"

namespace tovak::input {

static_assert(kMove == MOUSEEVENTF_MOVE && kLeftDown == MOUSEEVENTF_LEFTDOWN && kLeftUp == MOUSEEVENTF_LEFTUP &&
              kRightDown == MOUSEEVENTF_RIGHTDOWN && kRightUp == MOUSEEVENTF_RIGHTUP &&
              kMiddleDown == MOUSEEVENTF_MIDDLEDOWN && kMiddleUp == MOUSEEVENTF_MIDDLEUP &&
              kWheel == MOUSEEVENTF_WHEEL && kHWheel == MOUSEEVENTF_HWHEEL &&
              kVirtualDesk == MOUSEEVENTF_VIRTUALDESK && kAbsolute == MOUSEEVENTF_ABSOLUTE &&
              kWheelDelta == WHEEL_DELTA);

namespace {

INPUT to_input(const Event& e) {
    INPUT in{};
    switch (e.type) {
    case Event::Type::Mouse:
        in.type = INPUT_MOUSE;
        in.mi.dx = e.dx;
        in.mi.dy = e.dy;
        in.mi.mouseData = static_cast<DWORD>(e.mouse_data);
        in.mi.dwFlags = e.flags;
        break;
    case Event::Type::Key:
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = e.vk;
        in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(e.vk, MAPVK_VK_TO_VSC));
        in.ki.dwFlags = (e.extended ? KEYEVENTF_EXTENDEDKEY : 0) | (e.key_up ? KEYEVENTF_KEYUP : 0);
        break;
    case Event::Type::Unicode:
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = 0;
        in.ki.wScan = e.unit;
        in.ki.dwFlags = KEYEVENTF_UNICODE | (e.key_up ? KEYEVENTF_KEYUP : 0);
        break;
    }
    return in;
}

class SendInputDevice final : public Device {
public:
    bool send(const std::vector<Event>& events) override {
        if (events.empty()) return true;
        std::vector<INPUT> inputs;
        inputs.reserve(events.size());
        for (const Event& e : events) inputs.push_back(to_input(e));
        UINT n = static_cast<UINT>(inputs.size());
        return SendInput(n, inputs.data(), sizeof(INPUT)) == n;
    }

    void sleep_ms(uint64_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    std::optional<Point> cursor_pos() override {
        POINT p{};
        if (!GetCursorPos(&p)) return std::nullopt;
        return Point{p.x, p.y};
    }

    void set_cursor_pos(Point p) override { SetCursorPos(p.x, p.y); }

    VirtualScreen virtual_screen() override {
        return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    }

    int16_t vk_scan(char16_t unit) override { return VkKeyScanW(static_cast<WCHAR>(unit)); }

    void post_left_clicks(uint64_t hwnd, Point screen_point, uint32_t count) override {
        HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(hwnd));
        POINT p{screen_point.x, screen_point.y};
        ScreenToClient(h, &p);
        LPARAM lp = static_cast<LPARAM>((static_cast<DWORD>(p.x) & 0xFFFF) | ((static_cast<DWORD>(p.y) & 0xFFFF) << 16));
        for (uint32_t i = 0; i < count; ++i) {
            // A window that is gone (or of a higher integrity level) takes no message.
            if (!PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, lp) || !PostMessageW(h, WM_LBUTTONUP, 0, lp)) {
                throw Error::wrap(win32::last_os_error(),
                                  "PostMessage of a left click to window " + win32::hwnd_hex(hwnd) + " failed");
            }
        }
    }
};

}  // namespace

Device& system_device() {
    static SendInputDevice device;
    return device;
}

}  // namespace tovak::input
