#include <chrono>
#include <thread>

#include "backend/input.h"
#include "support/error.h"

namespace tovak::input {

namespace {

[[noreturn]] void unsupported() { throw Error("Mouse and keyboard input requires Windows"); }

class NoInput final : public Device {
public:
    bool send(const std::vector<Event>&) override { unsupported(); }
    void sleep_ms(uint64_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    std::optional<Point> cursor_pos() override { unsupported(); }
    void set_cursor_pos(Point) override { unsupported(); }
    VirtualScreen virtual_screen() override { unsupported(); }
    int16_t vk_scan(char16_t) override { unsupported(); }
    void post_left_clicks(uint64_t, Point, uint32_t) override { unsupported(); }
};

}  // namespace

Device& system_device() {
    static NoInput device;
    return device;
}

}  // namespace tovak::input
