#pragma once
// A scripted desktop for the automation-flow tests: a clock that only moves
// when something sleeps, windows and processes given by the test, and a record
// of every input call as one JSON object.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/wait/desktop.h"
#include "support/error.h"

namespace tovak::test {

class FakeDesktop : public flows::Desktop {
public:
    // Time, moved by sleep() and by `poll_cost` at every window or process poll.
    std::chrono::nanoseconds clock{0};
    std::chrono::nanoseconds poll_cost{0};
    std::vector<std::chrono::milliseconds> sleeps;

    // Poll number (0-based) -> the windows or processes that poll sees.
    std::function<std::vector<WindowInfo>(int poll)> windows = [](int) { return std::vector<WindowInfo>{}; };
    std::function<std::vector<flows::ProcessRow>(int poll)> processes = [](int) {
        return std::vector<flows::ProcessRow>{};
    };
    int window_polls = 0;
    int process_polls = 0;
    std::optional<WindowInfo> foreground;
    // The windows that target resolution knows, by title.
    std::vector<WindowInfo> known;

    std::vector<Json> calls;
    flows::Tiers tier_table;
    // What capture_screenshot answers (it also records the request).
    std::function<Json(const screen::ScreenshotRequest&)> screenshot = [](const screen::ScreenshotRequest&) {
        return Json::object();
    };

    std::chrono::nanoseconds now() override { return clock; }
    void sleep(std::chrono::milliseconds d) override {
        sleeps.push_back(d);
        clock += d;
    }

    std::vector<WindowInfo> list_windows(const std::optional<std::string>& title,
                                         const std::optional<std::string>& process) override {
        calls.push_back({{"call", "list_windows"}, {"title", opt(title)}, {"process", opt(process)}});
        clock += poll_cost;
        return windows(window_polls++);
    }
    std::optional<WindowInfo> foreground_window() override { return foreground; }
    WindowInfo resolve_target_window(const std::optional<std::string>& target, std::optional<uint64_t> hwnd,
                                     const std::optional<std::string>& title,
                                     const std::optional<std::string>& process,
                                     std::optional<uint32_t> pid) override {
        calls.push_back({{"call", "resolve"},
                         {"target", opt(target)},
                         {"hwnd", hwnd ? Json(*hwnd) : Json()},
                         {"title", opt(title)},
                         {"process", opt(process)},
                         {"pid", pid ? Json(*pid) : Json()}});
        const std::string wanted = target ? *target : title.value_or("");
        for (const WindowInfo& w : known)
            if (w.title.find(wanted) != std::string::npos) return w;
        throw Error("No window matched target '" + wanted + "'");
    }
    WindowInfo focus_window(uint64_t hwnd) override {
        calls.push_back({{"call", "focus"}, {"hwnd", hwnd}});
        WindowInfo w;
        w.hwnd = hwnd;
        w.title = "focused " + std::to_string(hwnd);
        w.is_foreground = true;
        return w;
    }
    WindowInfo set_window_state(uint64_t hwnd, const std::string& state) override {
        calls.push_back({{"call", "state"}, {"hwnd", hwnd}, {"state", state}});
        WindowInfo w;
        w.hwnd = hwnd;
        return w;
    }
    WindowInfo set_window_geometry(uint64_t hwnd, std::optional<int32_t> x, std::optional<int32_t> y,
                                   std::optional<int32_t> width, std::optional<int32_t> height) override {
        calls.push_back({{"call", "geometry"}, {"hwnd", hwnd}, {"x", opt(x)}, {"y", opt(y)},
                         {"width", opt(width)}, {"height", opt(height)}});
        WindowInfo w;
        w.hwnd = hwnd;
        return w;
    }
    Json close_window(uint64_t hwnd, bool force) override {
        calls.push_back({{"call", "close"}, {"hwnd", hwnd}, {"force", force}});
        return Json{{"hwnd", hwnd}};
    }

    std::vector<flows::ProcessRow> process_table() override {
        clock += poll_cost;
        return processes(process_polls++);
    }

    // What the check of a page element's point says: nothing, or a refusal thrown.
    std::function<void(const std::string& ref)> page_point = [](const std::string&) {};
    void check_page_point(const session::LoadedSession&, const std::string& ref) override {
        record({{"call", "check_page_point"}, {"ref", ref}});
        page_point(ref);
    }
    Json mouse_move(int32_t x, int32_t y, uint64_t duration_ms) override {
        return record({{"call", "mouse_move"}, {"x", x}, {"y", y}, {"duration_ms", duration_ms}});
    }
    Json mouse_click(std::optional<int32_t> x, std::optional<int32_t> y, const std::string& button,
                     uint32_t count) override {
        return record({{"call", "mouse_click"}, {"x", opt(x)}, {"y", opt(y)}, {"button", button}, {"count", count}});
    }
    Json mouse_drag(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const std::string& button,
                    uint64_t duration_ms) override {
        return record({{"call", "mouse_drag"}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2},
                       {"button", button}, {"duration_ms", duration_ms}});
    }
    Json mouse_scroll(int32_t clicks, bool horizontal, std::optional<int32_t> x, std::optional<int32_t> y) override {
        return record({{"call", "mouse_scroll"}, {"clicks", clicks}, {"horizontal", horizontal}, {"x", opt(x)},
                       {"y", opt(y)}});
    }
    Json type_text(const std::string& text, uint64_t delay_ms, bool clear_first, bool press_enter) override {
        return record({{"call", "type_text"}, {"text", text}, {"delay_ms", delay_ms}, {"clear", clear_first},
                       {"enter", press_enter}});
    }
    Json press_key_chords(const std::vector<std::string>& chords, uint64_t interval_ms) override {
        return record({{"call", "press"}, {"chords", chords}, {"interval_ms", interval_ms}});
    }
    Json clipboard_set(const std::string& text) override { return record({{"call", "clipboard"}, {"text", text}}); }
    Json run_process(const std::string& executable, const std::optional<std::vector<std::string>>& args,
                     bool elevated, bool wait) override {
        return record({{"call", "run"}, {"executable", executable}, {"args", args ? Json(*args) : Json()},
                       {"elevated", elevated}, {"wait", wait}});
    }
    Json capture_screenshot(const screen::ScreenshotRequest& r, session::LoadedSession&) override {
        calls.push_back({{"call", "screenshot"}, {"output", opt(r.output)}, {"window", opt(r.window)},
                         {"hwnd", r.hwnd ? Json(*r.hwnd) : Json()}, {"title", opt(r.title)},
                         {"region", opt(r.region)}, {"annotate", r.annotate}, {"grid", r.grid},
                         {"focus", r.focus}, {"monitor", r.monitor ? Json(*r.monitor) : Json()}});
        return screenshot(r);
    }
    const flows::Tiers& tiers() override { return tier_table; }

    // The last recorded call.
    const Json& last() const {
        static const Json none;
        return calls.empty() ? none : calls.back();
    }

private:
    template <class T>
    static Json opt(const std::optional<T>& v) {
        return v ? Json(*v) : Json();
    }
    Json record(Json call) {
        calls.push_back(call);
        return call;
    }
};

inline WindowInfo window(uint64_t hwnd, const std::string& title) {
    WindowInfo w;
    w.hwnd = hwnd;
    w.title = title;
    w.hwnd_hex = "0x" + std::to_string(hwnd);
    return w;
}

}  // namespace tovak::test
