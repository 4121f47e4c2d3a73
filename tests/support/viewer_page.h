#pragma once
// The viewer page open in a tab of a test's headless Chromium, driven with
// trusted input events over DevTools as a person would: clicks on its canvas,
// keys typed into it. For test programs that link tovak_core (browser, wine).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/web/cdp.h"
#include "support/error.h"

namespace tovak::test {

class ViewerPage {
public:
    // Opens `url` (a viewer address) in a new tab of the browser on `cdp_port`.
    ViewerPage(uint16_t cdp_port, const std::string& url)
        : tab_(web::open_new_tab(cdp_port, url)), cdp_(web::connect_page(cdp_port, tab_.id, {}).first) {}
    ~ViewerPage() {
        try {
            web::cdp_call(cdp_, "Page.close", Json::object(), std::chrono::seconds(2));
        } catch (const Error&) {
        }
    }
    ViewerPage(const ViewerPage&) = delete;
    ViewerPage& operator=(const ViewerPage&) = delete;

    Json eval(const std::string& expression) { return web::cdp_evaluate(cdp_, expression, true); }

    // The status line: state · host · WxH · fps · round trip.
    std::string status() {
        Json v = eval("(document.getElementById('status') || {}).textContent || ''");
        return v.is_string() ? v.get<std::string>() : "";
    }

    // Waits until the page is connected and has drawn a frame; the remote
    // size from the status line, or {0, 0} on time-out.
    std::pair<int, int> wait_for_frames(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const std::string s = status();
            int w = 0, h = 0;
            const size_t x = s.find('x', s.find(" · ", s.find(" · ") + 1));
            if (s.rfind("연결됨", 0) == 0 && x != std::string::npos && frames_drawn() > 0) {
                const size_t start = s.rfind(' ', x) + 1;
                w = std::stoi(s.substr(start, x - start));
                h = std::stoi(s.substr(x + 1));
                if (w > 0 && h > 0) return {w, h};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {0, 0};
    }

    // A left click on the canvas where it shows the remote pixel (x, y) of a
    // remote area of w x h.
    void click(int x, int y, int w, int h) {
        const Json r = eval(
            "(() => { const r = document.getElementById('screen').getBoundingClientRect();"
            " return [r.left, r.top, r.width, r.height]; })()");
        const double cx = r[0].get<double>() + (x + 0.5) / w * r[2].get<double>();
        const double cy = r[1].get<double>() + (y + 0.5) / h * r[3].get<double>();
        for (const char* type : {"mousePressed", "mouseReleased"})
            web::cdp_call(cdp_, "Input.dispatchMouseEvent",
                          Json{{"type", type}, {"x", cx}, {"y", cy}, {"button", "left"}, {"clickCount", 1}},
                          std::chrono::seconds(5));
    }

    // Presses and releases the keys of lower-case letters and digits.
    void type(const std::string& text) {
        for (char c : text) {
            const std::string key(1, c);
            const std::string code = (c >= '0' && c <= '9') ? "Digit" + key : "Key" + std::string(1, char(c - 'a' + 'A'));
            const int vk = (c >= '0' && c <= '9') ? c : c - 'a' + 'A';
            web::cdp_call(cdp_, "Input.dispatchKeyEvent",
                          Json{{"type", "keyDown"}, {"key", key}, {"code", code}, {"text", key},
                               {"windowsVirtualKeyCode", vk}},
                          std::chrono::seconds(5));
            web::cdp_call(cdp_, "Input.dispatchKeyEvent",
                          Json{{"type", "keyUp"}, {"key", key}, {"code", code}, {"windowsVirtualKeyCode", vk}},
                          std::chrono::seconds(5));
        }
    }

private:
    // Whether the page has drawn a frame: the canvas leaves its default 300 x 150.
    int frames_drawn() {
        Json v = eval("(() => { const c = document.getElementById('screen'); return !!c && (c.width !== 300 || c.height !== 150); })()");
        return v == true ? 1 : 0;
    }

    web::CdpTab tab_;
    web::CdpSession cdp_;
};

}  // namespace tovak::test
