#pragma once
// The desktop viewer's network side: one TCP listener, one thread per
// connection, routing to the page, `/health` and the WebSocket session.
// Boost.Beast stays inside server.cpp.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/view/frame.h"
#include "core/view/input_session.h"
#include "core/view/viewer.h"
#include "support/json.h"

namespace tovak::view {

// What the connection threads call out to.
struct ViewerServices {
    DesktopInput* input = nullptr;            // the desktop operations of WebSocket clients
    std::function<int64_t()> display_count;  // `active_displays` of /health
};

// A bound listener. Binding throws "Failed to bind remote viewer on {bind}:{port}"
// with the system's error as cause.
class ViewerListener {
public:
    ViewerListener(const std::string& bind, uint16_t port);
    ~ViewerListener();
    ViewerListener(const ViewerListener&) = delete;
    ViewerListener& operator=(const ViewerListener&) = delete;

    // The bound port (the chosen one when 0 was asked for).
    uint16_t port() const;
    // Accepts connections, each on its own detached thread, until stop().
    void serve(std::shared_ptr<ViewerSharedState> state, std::optional<std::string> token, ViewerServices services);
    // Ends serve() (for tests; a real server runs until the process ends).
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// `view serve`: binds, publishes the first frame, prints the start-up
// document and serves until the process ends. Returns only by throwing,
// for failures before serving starts.
[[noreturn]] void serve_desktop_viewer(const std::string& bind, uint16_t port, uint8_t fps, uint8_t quality,
                                       float scale, std::optional<uint64_t> monitor,
                                       const std::optional<std::string>& token, bool no_auth);

// The viewer page (one self-contained HTML document).
const std::string& viewer_page_html();

}  // namespace tovak::view
