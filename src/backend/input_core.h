#pragma once
// Synthetic mouse and keyboard input, written against a small device
// interface: the key-name table, chords, Unicode typing, the mapping of
// desktop pixels to absolute input coordinates, smooth moves, clicks, drags
// and wheel turns, with their fixed pauses. The Windows backend's device
// sends through SendInput; tests use a recording device.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace tovak::input {

// Mouse event flags, with the values of the MOUSEEVENTF_* constants.
inline constexpr uint32_t kMove = 0x0001;
inline constexpr uint32_t kLeftDown = 0x0002;
inline constexpr uint32_t kLeftUp = 0x0004;
inline constexpr uint32_t kRightDown = 0x0008;
inline constexpr uint32_t kRightUp = 0x0010;
inline constexpr uint32_t kMiddleDown = 0x0020;
inline constexpr uint32_t kMiddleUp = 0x0040;
inline constexpr uint32_t kWheel = 0x0800;
inline constexpr uint32_t kHWheel = 0x1000;
inline constexpr uint32_t kVirtualDesk = 0x4000;
inline constexpr uint32_t kAbsolute = 0x8000;
inline constexpr int32_t kWheelDelta = 120;

// One input record.
struct Event {
    enum class Type { Mouse, Key, Unicode };
    Type type = Type::Mouse;
    // Mouse: absolute coordinates (moves), wheel amount, flags.
    int32_t dx = 0;
    int32_t dy = 0;
    int32_t mouse_data = 0;
    uint32_t flags = 0;
    // Key: virtual-key code and extended flag. Unicode: one UTF-16 unit.
    uint16_t vk = 0;
    bool extended = false;
    uint16_t unit = 0;
    bool key_up = false;  // Key and Unicode

    static Event move(int32_t dx, int32_t dy);
    static Event button(uint32_t flag);
    static Event wheel(int32_t amount, bool horizontal);
    static Event key(uint16_t vk, bool extended, bool up);
    static Event unicode(uint16_t unit, bool up);
    bool operator==(const Event&) const = default;
};

struct Point {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const Point&) const = default;
};

// The virtual screen: origin and size in physical pixels.
struct VirtualScreen {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// The operating-system side of input. Every call may throw tovak::Error when
// the platform has no input (the linux build).
class Device {
public:
    virtual ~Device() = default;
    // Sends the events in one call; false when the system refused them.
    virtual bool send(const std::vector<Event>& events) = 0;
    virtual void sleep_ms(uint64_t ms) = 0;
    // None when the position cannot be read.
    virtual std::optional<Point> cursor_pos() = 0;
    // Puts the cursor on an exact pixel; failures are ignored.
    virtual void set_cursor_pos(Point p) = 0;
    virtual VirtualScreen virtual_screen() = 0;
    // The layout's key for one UTF-16 unit, as VkKeyScanW answers (-1: none).
    virtual int16_t vk_scan(char16_t unit) = 0;
    // Posts left button down/up message pairs to a window at a screen point;
    // throws when the window takes no message.
    virtual void post_left_clicks(uint64_t hwnd, Point screen_point, uint32_t count) = 0;
};

// The longest pause one call accepts: a move, click or drag duration, a typing
// delay, an interval between chords. Longer ones fail before any input with
// "Duration of {} ms is too long (at most 60000 ms)" ("Delay", "Interval").
inline constexpr uint64_t kMaxPauseMs = 60000;

// ---- keyboard ----

struct KeyCode {
    uint16_t vk = 0;
    bool extended = false;
    bool operator==(const KeyCode&) const = default;
};

// The named-key table, for a trimmed, lower-cased name.
std::optional<KeyCode> named_key(std::string_view lowered_name);
// Whether a virtual-key code is one of the table's extended keys.
bool is_extended_vk(uint16_t vk);
// A key name: the table, else a single character through the keyboard layout.
// "Unknown key name '{}'", "Cannot map key '{}' to Windows VK".
KeyCode key_name_to_vk(Device& dev, std::string_view name);
// The non-empty, trimmed pieces of a chord split at every "+".
std::vector<std::string> split_chord(std::string_view chord);

// Results as in the command output: `key`, `vk`, `action`.
Json key_down(Device& dev, const std::string& name);
Json key_up(Device& dev, const std::string& name);
// Each chord pressed in order and released in reverse, 8 ms after every key
// event, `interval_ms` between chords. Result: `pressed`, `interval_ms`.
Json press_key_chords(Device& dev, const std::vector<std::string>& chords, uint64_t interval_ms);
// Unicode text typed unit by unit (tab and line feed as key presses; a CR
// right before a LF is dropped, so CR LF is one Enter).
// Result: `typed_chars`, `clear_first`, `press_enter`, `method`.
Json type_text(Device& dev, const std::string& text, uint64_t delay_ms, bool clear_first, bool press_enter);

// The Alt tap that lets this process move the foreground window: Alt down and
// up with the chord pauses. An unassigned key (0xE8) pressed in between keeps
// the release from opening the menu of the window receiving it, which would
// otherwise take all following keys and mouse moves.
void tap_alt(Device& dev);

// ---- mouse ----

// A desktop pixel on one axis to the absolute input range 0..65535.
int32_t absolute_coordinate(int32_t pixel, int32_t origin, int32_t extent);

// Steps and pause of a smooth move lasting `duration_ms` (> 0).
struct SmoothSchedule {
    uint64_t steps = 0;
    uint64_t pause_ms = 0;
};
SmoothSchedule smooth_schedule(uint64_t duration_ms);
// The point of step i (1-based) of `steps` from start to target.
Point smooth_point(Point start, Point target, uint64_t i, uint64_t steps);

struct ButtonFlags {
    uint32_t down = 0;
    uint32_t up = 0;
};
// "l"/"left", "r"/"right", "m"/"middle" in any letter case; else
// "Unknown mouse button: {}" with the lower-cased name.
ButtonFlags parse_mouse_button(std::string_view name);

// "GetCursorPos failed" when the position cannot be read.
Point cursor_position(Device& dev);
// Instant (duration 0, then the exact pixel) or smooth. "SendInput(MOUSE) failed".
void move_cursor(Device& dev, int32_t x, int32_t y, uint64_t duration_ms);
Json mouse_move(Device& dev, int32_t x, int32_t y, uint64_t duration_ms, bool relative);
Json mouse_click(Device& dev, std::optional<int32_t> x, std::optional<int32_t> y, const std::string& button,
                 uint32_t count, const std::vector<std::string>& modifiers, uint64_t duration_ms);
Json mouse_down(Device& dev, const std::string& button, std::optional<int32_t> x, std::optional<int32_t> y);
Json mouse_up(Device& dev, const std::string& button, std::optional<int32_t> x, std::optional<int32_t> y);
Json mouse_drag(Device& dev, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const std::string& button,
                uint64_t duration_ms);
Json mouse_scroll(Device& dev, int32_t clicks, bool horizontal, std::optional<int32_t> x, std::optional<int32_t> y);
// A click through SendInput; when that fails, a left click may be posted to
// the window as button messages instead.
Json click_with_post_message_fallback(Device& dev, int32_t x, int32_t y, const std::string& button, uint32_t count,
                                      bool allow_fallback, uint64_t hwnd);

}  // namespace tovak::input
