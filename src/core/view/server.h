#pragma once
// The viewers' network side: one TCP listener, one thread per connection,
// routing to the page, `/health` and the WebSocket session. The desktop
// viewer and the browser-tab viewer differ only in their handlers.
// Boost.Beast stays inside server.cpp.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/view/frame.h"
#include "core/view/input_session.h"
#include "core/view/viewer.h"
#include "support/json.h"

namespace tovak::view {

// What a server does with the requests that differ between the viewers.
struct ViewerHandlers {
    std::function<std::string()> health;                      // the `/health` body
    std::function<MessageOutcome(std::string_view)> message;  // one text message of a client
};

// The desktop viewer's handlers: input goes to `input` (shared with the
// sessions, which may outlive the server by moments), `/health` counts
// displays with `display_count`.
ViewerHandlers desktop_handlers(std::shared_ptr<ViewerSharedState> state, std::shared_ptr<DesktopInput> input,
                                std::function<int64_t()> display_count);

// Detached threads counted until they end, so that a server that stops can
// wait for them (for a while) before the process ends under them.
class RunningThreads {
public:
    RunningThreads();
    // Runs `body` on a new detached thread (spawn_detached_thread).
    void spawn(std::function<void()> body);
    size_t count() const;
    // Waits until every thread has ended or `deadline` has come; true when they all ended.
    bool wait_all_ended(std::chrono::steady_clock::time_point deadline) const;

private:
    struct Count;
    std::shared_ptr<Count> count_;  // shared with the threads, which may outlive this
};

// A bound listener. Binding throws "Failed to bind {what} on {bind}:{port}"
// with the system's error as cause.
class ViewerListener {
public:
    ViewerListener(const std::string& bind, uint16_t port, const std::string& what = "remote viewer");
    ~ViewerListener();
    ViewerListener(const ViewerListener&) = delete;
    ViewerListener& operator=(const ViewerListener&) = delete;

    // The bound port (the chosen one when 0 was asked for).
    uint16_t port() const;
    // WebSocket sessions served at once (one more is answered "503 Service
    // Unavailable"), and connections kept waiting for their request: each must
    // send it within 3 s of its accept, and one more takes the place of the
    // oldest. A client that sends its request at once is so never locked out
    // by idle connections, and a flood of them cannot exhaust the process.
    // Takes effect at the next serve().
    void set_max_connections(size_t n);
    // Accepts connections, each on its own detached thread, until stop().
    void serve(std::shared_ptr<ViewerSharedState> state, std::optional<std::string> token, ViewerHandlers handlers);
    // Ends serve() and closes the listening socket; safe from any thread, and
    // before serve() too (it then returns at once).
    void stop();
    // After serve(): ends the connections still waiting for their request and
    // waits until every connection thread has ended (a WebSocket session ends
    // once the state is stopping) or `deadline` has come. True when they all ended.
    bool end_connections(std::chrono::steady_clock::time_point deadline);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Runs `body` on a new detached thread; a thread that cannot be started ends
// the process with "failed to spawn thread".
void spawn_detached_thread(std::function<void()> body);

// Writes the start-up document on standard output and flushes it.
void print_startup_document(const Json& doc);

// How long a server that was asked to stop waits for its threads: well
// within the grace the program gives a command that was asked to stop.
inline constexpr std::chrono::milliseconds kServerWindDown{1500};

// Prints the start-up document, starts the frame thread and serves on
// `listener` until a stop request (Ctrl-C, Ctrl-Break, the console closing,
// SIGTERM or SIGHUP). Then winds down: the listening socket closed, the
// frame thread and every connection ended (for at most kServerWindDown), and
// throws StoppedOnRequest: the start-up document is the command's one
// document. A request that came before it is printed throws Interrupted.
[[noreturn]] void serve_until_stop_request(ViewerListener& listener, const Json& startup_document,
                                           std::shared_ptr<ViewerSharedState> state,
                                           const std::optional<std::string>& token, ViewerHandlers handlers,
                                           std::function<void()> frame_thread);

// `view serve`: binds, prints the start-up document and serves until a stop
// request, the frame thread taking the first frame at once. Returns only by
// throwing: the error of a failure before serving starts, Interrupted for a
// request before the start-up document, else StoppedOnRequest.
[[noreturn]] void serve_desktop_viewer(const std::string& bind, uint16_t port, uint8_t fps, uint8_t quality,
                                       float scale, std::optional<uint64_t> monitor,
                                       const std::optional<std::string>& token, bool no_auth);

// The viewer page (one self-contained HTML document).
const std::string& viewer_page_html();

}  // namespace tovak::view
