// The only translation unit of the viewer that includes Boost.Asio/Beast.
#include "core/view/server.h"

#include <utility>  // boost 1.74 asio uses std::exchange without including it
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "backend/interrupt.h"
#include "backend/listener.h"
#include "backend/std_stream.h"
#include "backend/screen.h"
#include "support/asio_run.h"
#include "support/error.h"
#include "support/unicode.h"

namespace tovak::view {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

using Clock = std::chrono::steady_clock;

// A connection's whole request must arrive within this time of its accept.
constexpr auto kRequestTimeout = std::chrono::milliseconds(3000);
// How often a connection that waits for its request looks whether the
// listener evicted it.
constexpr auto kEvictionPoll = std::chrono::milliseconds(50);
constexpr int kReadBatch = 24;
constexpr size_t kRequestPeek = 2048;
constexpr size_t kMaxClientMessage = 4u << 20;
// Replies waiting behind a frame that a client does not read; past this the
// client is not reading at all and the session ends.
constexpr size_t kMaxQueuedReplies = 256;
constexpr auto kAcceptRetry = std::chrono::milliseconds(20);
// Far more than viewers ever watch one desktop: the WebSocket sessions served
// at once, and apart from them the connections still waiting for their request
// (anyone who can reach the port may open those, before any token is checked).
constexpr size_t kMaxConnections = 64;

// One accepted connection with the io_context its thread runs (declared
// first, so it outlives the socket).
struct Connection {
    std::shared_ptr<asio::io_context> ioc;
    tcp::socket socket;
};

// Where a connection stands until its request shows that it may be served. A
// pending connection can be evicted: when the listener has as many pending
// connections as it keeps, a new one takes the place of the oldest, so that
// idle connections never lock out a client that sends its request at once.
class Admission {
public:
    Admission() : deadline(Clock::now() + kRequestTimeout) {}
    const Clock::time_point deadline;

    // Leaves the pending state; false when the connection was evicted first.
    bool admit() { return move_from_pending(Stage::admitted); }
    // True when the connection was still pending (and is now to end).
    bool evict() { return move_from_pending(Stage::evicted); }
    bool evicted() const { return stage_.load() == Stage::evicted; }
    bool pending() const { return stage_.load() == Stage::pending; }
    void finish() { stage_.store(Stage::done); }

private:
    enum class Stage { pending, admitted, evicted, done };
    bool move_from_pending(Stage to) {
        Stage expected = Stage::pending;
        return stage_.compare_exchange_strong(expected, to);
    }
    std::atomic<Stage> stage_{Stage::pending};
};

// The WebSocket sessions served at once, all of clients that showed the token.
class SessionPlaces {
public:
    explicit SessionPlaces(size_t max) : max_(max) {}
    bool take() {
        size_t used = used_.load();
        do {
            if (used >= max_) return false;
        } while (!used_.compare_exchange_weak(used, used + 1));
        return true;
    }
    void release() { used_.fetch_sub(1); }

private:
    const size_t max_;
    std::atomic<size_t> used_{0};
};

struct ConnectionContext {
    std::shared_ptr<ViewerSharedState> state;
    std::optional<std::string> token;
    ViewerHandlers handlers;
    std::string bind;
    std::shared_ptr<SessionPlaces> places;
};

// Runs the connection's one outstanding read of its request to its end. The
// read is cancelled, and false returned, once the request's deadline has
// passed or the listener has evicted the connection.
bool run_request_read(asio::io_context& ioc, const Admission& admission, const std::function<void()>& cancel) {
    for (;;) {
        const auto left = std::max<Clock::duration>(admission.deadline - Clock::now(), Clock::duration::zero());
        ioc.run_for(std::min<Clock::duration>(left, kEvictionPoll));
        if (ioc.stopped()) {  // the read completed: nothing else runs here
            ioc.restart();
            return true;
        }
        if (admission.evicted() || Clock::now() >= admission.deadline) {
            cancel();
            ioc.run();
            ioc.restart();
            return false;
        }
    }
}

// Head, then body; the connection is closed in every case. The first write error is returned.
error_code write_http_response(tcp::socket& socket, const std::string& status, const std::string& content_type,
                               const std::string& body) {
    std::string head = "HTTP/1.1 " + status + "\r\nContent-Type: " + content_type +
                       "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    error_code ec, ignored;
    asio::write(socket, asio::buffer(head), ec);
    if (!ec) asio::write(socket, asio::buffer(body), ec);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    return ec;
}

// The second word of the request line, "/" when there is none.
std::string request_target(const std::string& head) {
    std::string text = utf8_lossy(head);
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t a = line.find_first_not_of(" \t");
    if (a == std::string::npos) return "/";
    size_t b = line.find_first_of(" \t", a);
    if (b == std::string::npos) return "/";
    size_t c = line.find_first_not_of(" \t", b);
    if (c == std::string::npos) return "/";
    size_t d = line.find_first_of(" \t", c);
    return line.substr(c, d == std::string::npos ? std::string::npos : d - c);
}

bool token_accepted(const std::optional<std::string>& token, const std::string& target) {
    if (!token) return true;
    auto given = query_token_param(target);
    return given && tokens_equal(*given, *token);
}

std::optional<std::string> header(const http::request<http::string_body>& req, http::field name) {
    auto it = req.find(name);
    if (it == req.end()) return std::nullopt;
    return std::string(it->value());
}

// Reads the first bytes of the request (at most 2048) before its deadline.
// None on a receive error, the deadline or an eviction; an orderly close gives "".
std::optional<std::string> read_request_head(asio::io_context& ioc, tcp::socket& socket, const Admission& admission) {
    std::array<char, kRequestPeek> buf;
    size_t got = 0;
    error_code result;
    socket.async_read_some(asio::buffer(buf), [&](error_code ec, size_t n) {
        result = ec;
        got = n;
    });
    const bool read = run_request_read(ioc, admission, [&] {
        error_code ignored;
        socket.cancel(ignored);
    });
    if (!read) return std::nullopt;
    if (result == asio::error::eof) return std::string();
    if (result) return std::nullopt;
    return std::string(buf.data(), got);
}

// The WebSocket session of one client: frames out, input messages in. It
// wakes when a frame is published rather than polling the slot.
class WsSession {
public:
    WsSession(asio::io_context& ioc, tcp::socket socket, const ConnectionContext& ctx, Admission& admission)
        : ioc_(ioc), ws_(std::move(socket)), ctx_(ctx), state_(*ctx.state), admission_(admission) {}

    // Completes the handshake (the first request bytes are already read) and
    // serves until the client goes away.
    void run(const std::string& head, const std::string& target) {
        if (!handshake(head, target)) return;
        struct Place {
            SessionPlaces& places;
            ~Place() { places.release(); }
        } place{*ctx_.places};
        state_.client_count.fetch_add(1);
        state_.refresh.store(true);
        waiter_ = state_.waiters.add([this] { asio::post(ioc_, [this] { on_frame(); }); });
        read_next();
        push_frame();
        ioc_.run();
        state_.waiters.remove(waiter_);
        state_.client_count.fetch_sub(1);
    }

private:
    void refuse(const std::string& reply) {
        error_code ignored;
        auto& s = beast::get_lowest_layer(ws_).socket();
        asio::write(s, asio::buffer(reply), ignored);
        s.shutdown(tcp::socket::shutdown_both, ignored);
        s.close(ignored);
    }

    bool handshake(const std::string& head, const std::string& target) {
        beast::flat_buffer buffer;
        auto prefix = buffer.prepare(head.size());
        std::memcpy(prefix.data(), head.data(), head.size());
        buffer.commit(head.size());
        http::request<http::string_body> req;
        auto& stream = beast::get_lowest_layer(ws_);
        error_code result;
        http::async_read(stream, buffer, req, [&](error_code ec, size_t) { result = ec; });
        if (!run_request_read(ioc_, admission_, [&] { stream.cancel(); })) return close_quietly();
        if (!token_accepted(ctx_.token, target)) {
            refuse("HTTP/1.1 401 Unauthorized\r\n\r\nUnauthorized");
            return false;
        }
        if (result || !websocket::is_upgrade(req)) return close_quietly();
        if (!upgrade_allowed(header(req, http::field::origin), header(req, http::field::host), ctx_.token.has_value(),
                             ctx_.bind)) {
            refuse("HTTP/1.1 403 Forbidden\r\n\r\nForbidden");
            return false;
        }
        if (!admission_.admit()) return close_quietly();
        if (!ctx_.places->take()) {
            refuse("HTTP/1.1 503 Service Unavailable\r\n\r\nToo many viewers");
            return false;
        }
        ws_.set_option(websocket::stream_base::timeout{kRequestTimeout, websocket::stream_base::none(), false});
        stream.expires_never();
        ws_.read_message_max(kMaxClientMessage);
        // Each frame goes out as one WebSocket frame: fragmenting it costs a
        // system call and a wake-up per fragment on both ends.
        ws_.auto_fragment(false);
        ws_.async_accept(req, [&](error_code ec) { result = ec; });
        ioc_.run();
        ioc_.restart();
        if (result) {
            ctx_.places->release();
            return close_quietly();
        }
        return true;
    }

    bool close_quietly() {
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
        return false;
    }

    void read_next() {
        ws_.async_read(read_buf_, [this](error_code ec, size_t) { on_read(ec); });
    }

    void on_read(error_code ec) {
        if (ended_) return;
        if (ec) return end();
        if (ws_.got_text()) {
            std::string text = beast::buffers_to_string(read_buf_.data());
            read_buf_.consume(read_buf_.size());
            MessageOutcome out = ctx_.handlers.message(text);
            if (!out.stderr_line.empty()) {
                win32::write_std(win32::StdStream::err, out.stderr_line);
            }
            if (out.reply != MessageOutcome::Reply::None) send_text(std::move(out.text));
        } else {
            read_buf_.consume(read_buf_.size());
        }
        // A burst of input still lets a new frame out after every 24 messages.
        if (++batch_ >= kReadBatch) {
            batch_ = 0;
            push_frame();
        }
        if (!ended_) read_next();
    }

    void on_frame() {
        if (ended_) return;
        if (state_.stopping.load()) return end();
        push_frame();
    }

    // Queues the newest frame when it is new to this client and none is queued yet.
    void push_frame() {
        if (frame_queued_ || ended_) return;
        FrameBytes bytes;
        {
            std::lock_guard lock(state_.frame_mutex);
            const FrameSlot& slot = state_.frame_slot;
            if (slot.seq == last_seq_ || !slot.frame || slot.frame->empty()) return;
            bytes = slot.frame;
            last_seq_ = slot.seq;
        }
        frame_queued_ = true;
        queue_.push_back(Outgoing{std::move(bytes), {}});
        if (!writing_) write_next();
    }

    void send_text(std::string text) {
        if (queue_.size() >= kMaxQueuedReplies) return end();
        queue_.push_back(Outgoing{nullptr, std::move(text)});
        if (!writing_) write_next();
    }

    void write_next() {
        if (ended_ || queue_.empty()) {
            writing_ = false;
            return;
        }
        writing_ = true;
        const Outgoing& next = queue_.front();
        ws_.binary(next.frame != nullptr);
        auto buffer = next.frame ? asio::buffer(*next.frame) : asio::buffer(next.text);
        ws_.async_write(buffer, [this](error_code ec, size_t) {
            if (ended_) return;
            if (queue_.front().frame) frame_queued_ = false;
            queue_.pop_front();
            if (ec) return end();
            // A frame published while this one was being written goes out now.
            if (!frame_queued_) push_frame();
            write_next();
        });
    }

    void end() {
        if (ended_) return;
        ended_ = true;
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    struct Outgoing {
        FrameBytes frame;  // a binary frame message, or null for a text reply
        std::string text;
    };

    asio::io_context& ioc_;
    websocket::stream<beast::tcp_stream> ws_;
    const ConnectionContext& ctx_;
    ViewerSharedState& state_;
    Admission& admission_;
    beast::flat_buffer read_buf_;
    std::deque<Outgoing> queue_;
    uint64_t waiter_ = 0;
    bool writing_ = false;
    bool frame_queued_ = false;
    bool ended_ = false;
    uint64_t last_seq_ = 0;
    int batch_ = 0;
};

void http_connection(std::unique_ptr<Connection> conn, const ConnectionContext& ctx, Admission& admission) {
    asio::io_context& ioc = *conn->ioc;
    tcp::socket& socket = conn->socket;
    auto head = read_request_head(ioc, socket, admission);
    if (!head) {
        error_code ignored;
        socket.close(ignored);
        return;
    }
    std::string target = request_target(*head);
    if (target.rfind("/ws", 0) == 0) {
        WsSession(ioc, std::move(socket), ctx, admission).run(*head, target);
        return;
    }
    // The other answers are written at once and end the connection.
    admission.admit();
    if (target.rfind("/health", 0) == 0) {
        write_http_response(socket, "200 OK", "application/json; charset=utf-8", ctx.handlers.health());
        return;
    }
    if (!token_accepted(ctx.token, target)) {
        write_http_response(socket, "401 Unauthorized", "text/plain; charset=utf-8",
                            "Unauthorized: valid ?token= query required");
        return;
    }
    write_http_response(socket, "200 OK", "text/html; charset=utf-8", viewer_page_html());
}

int64_t attached_display_count() {
    try {
        return static_cast<int64_t>(win32::list_displays().size());
    } catch (const std::exception&) {
        return 1;
    }
}

// A server started again right after a stop takes its port at once, where the
// platform allows that without sharing the port (backend/listener.h).
error_code reuse_address_where_safe(tcp::acceptor& acceptor, error_code& ec) {
    if (win32::listener_reuses_address()) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    return ec;
}

}  // namespace

void spawn_detached_thread(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
        std::fflush(stderr);
        std::_Exit(1);
    }
}

struct RunningThreads::Count {
    mutable std::mutex mutex;
    mutable std::condition_variable ended;
    size_t running = 0;
};

RunningThreads::RunningThreads() : count_(std::make_shared<Count>()) {}

void RunningThreads::spawn(std::function<void()> body) {
    {
        std::lock_guard lock(count_->mutex);
        ++count_->running;
    }
    spawn_detached_thread([count = count_, body = std::move(body)] {
        // Counted off however the body ends.
        struct Leave {
            Count& count;
            ~Leave() {
                std::lock_guard lock(count.mutex);
                --count.running;
                count.ended.notify_all();
            }
        } leave{*count};
        body();
    });
}

size_t RunningThreads::count() const {
    std::lock_guard lock(count_->mutex);
    return count_->running;
}

bool RunningThreads::wait_all_ended(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(count_->mutex);
    return count_->ended.wait_until(lock, deadline, [this] { return count_->running == 0; });
}

void print_startup_document(const Json& doc) {
    win32::write_std(win32::StdStream::out, to_pretty(doc) + "\n");
}

ViewerHandlers desktop_handlers(std::shared_ptr<ViewerSharedState> state, std::shared_ptr<DesktopInput> input,
                                std::function<int64_t()> display_count) {
    ViewerHandlers h;
    h.health = [state, display_count] {
        return to_compact(health_document(*state, display_count ? display_count() : 1));
    };
    h.message = [state, input](std::string_view text) { return handle_client_message(text, *input, *state); };
    return h;
}

struct ViewerListener::Impl {
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::string bind;
    std::atomic<bool> stopped{false};
    std::atomic<size_t> max_connections{kMaxConnections};
    // The connections still waiting for their request, oldest first (the
    // accepting thread's alone).
    std::deque<std::shared_ptr<Admission>> pending;
    RunningThreads connections;

    // Room for one more pending connection: the oldest is evicted when all
    // places are taken.
    void make_room_for_pending(size_t max) {
        std::erase_if(pending, [](const std::shared_ptr<Admission>& a) { return !a->pending(); });
        while (pending.size() >= std::max<size_t>(max, 1)) {
            pending.front()->evict();
            pending.pop_front();
        }
    }

    // The next connection, on an io_context of its own; none once stop() has
    // closed the listener. The error of a failed accept is in `ec`.
    std::unique_ptr<Connection> accept(error_code& ec) {
        std::unique_ptr<Connection> conn;
        try {
            auto own = std::make_shared<asio::io_context>();
            acceptor.async_accept(*own, [&](error_code e, tcp::socket socket) {
                ec = e;
                if (!e) conn = std::make_unique<Connection>(Connection{own, std::move(socket)});
            });
            ioc.restart();
            ioc.run();  // until the accept completes, or stop() closes the listener
        } catch (const std::exception&) {
            ec = asio::error::no_descriptors;  // no descriptor left for the connection's own context
        }
        return conn;
    }
};

ViewerListener::ViewerListener(const std::string& bind, uint16_t port, const std::string& what)
    : impl_(std::make_unique<Impl>()) {
    impl_->bind = bind;
    auto fail = [&](const error_code& ec) {
        return Error::wrap(Error(asio_run::socket_error_text(ec)),
                           "Failed to bind " + what + " on " + bind + ":" + std::to_string(port));
    };
    error_code ec;
    tcp::resolver resolver(impl_->ioc);
    auto results = resolver.resolve(bind, std::to_string(port), tcp::resolver::numeric_service, ec);
    if (ec) throw fail(ec);
    for (const auto& entry : results) {
        auto& a = impl_->acceptor;
        error_code ignored;
        if (!a.open(entry.endpoint().protocol(), ec) && !reuse_address_where_safe(a, ec) &&
            !a.bind(entry.endpoint(), ec) && !a.listen(asio::socket_base::max_listen_connections, ec))
            return;
        a.close(ignored);
    }
    if (!ec) ec = asio::error::host_not_found;
    throw fail(ec);
}

ViewerListener::~ViewerListener() {
    error_code ignored;
    impl_->acceptor.close(ignored);
}

uint16_t ViewerListener::port() const {
    error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

void ViewerListener::set_max_connections(size_t n) { impl_->max_connections.store(n); }

void ViewerListener::serve(std::shared_ptr<ViewerSharedState> state, std::optional<std::string> token,
                           ViewerHandlers handlers) {
    const size_t max = impl_->max_connections.load();
    ConnectionContext ctx{std::move(state), std::move(token), std::move(handlers), impl_->bind,
                          std::make_shared<SessionPlaces>(max)};
    // Beyond the sessions and the pending connections, room for evicted ones
    // that are still ending (within kEvictionPoll).
    const size_t max_threads = 3 * std::max<size_t>(max, 1);
    while (!impl_->stopped.load()) {
        error_code ec;
        std::unique_ptr<Connection> conn = impl_->accept(ec);
        if (impl_->stopped.load()) break;
        if (ec || !conn) {
            // A failed accept never stops the server; a short pause keeps a
            // lasting failure (no descriptors left) from spinning a core.
            std::this_thread::sleep_for(kAcceptRetry);
            continue;
        }
        if (impl_->connections.count() >= max_threads) {
            error_code ignored;
            conn->socket.close(ignored);
            continue;
        }
        impl_->make_room_for_pending(max);
        auto admission = std::make_shared<Admission>();
        impl_->pending.push_back(admission);
        // Each thread keeps its own copy of the context (and so of the token).
        auto shared = std::make_shared<std::unique_ptr<Connection>>(std::move(conn));
        impl_->connections.spawn([shared, ctx, admission] {
            http_connection(std::move(*shared), ctx, *admission);
            admission->finish();
        });
    }
    error_code ignored;
    impl_->acceptor.close(ignored);
}

void ViewerListener::stop() {
    impl_->stopped.store(true);
    // Run by serve()'s own loop, which alone touches the acceptor: closing it
    // ends the accept under way.
    asio::post(impl_->ioc, [impl = impl_.get()] {
        error_code ignored;
        impl->acceptor.close(ignored);
    });
}

bool ViewerListener::end_connections(std::chrono::steady_clock::time_point deadline) {
    for (const std::shared_ptr<Admission>& a : impl_->pending) a->evict();
    impl_->pending.clear();
    return impl_->connections.wait_all_ended(deadline);
}

void serve_until_stop_request(ViewerListener& listener, const Json& startup_document,
                              std::shared_ptr<ViewerSharedState> state, const std::optional<std::string>& token,
                              ViewerHandlers handlers, std::function<void()> frame_thread) {
    const win32::WakeOnRequest wake([&listener] { listener.stop(); });
    // Nothing is printed for a command cut short while it started.
    win32::throw_if_interrupted();
    print_startup_document(startup_document);
    RunningThreads frames;
    frames.spawn(std::move(frame_thread));
    listener.serve(state, token, std::move(handlers));

    // Asked to stop: the listener is closed; the frame thread and the
    // sessions end, and the connections still waiting for their request.
    const auto deadline = std::chrono::steady_clock::now() + kServerWindDown;
    request_stop(*state);
    listener.end_connections(deadline);
    frames.wait_all_ended(deadline);
    throw win32::StoppedOnRequest();
}

void serve_desktop_viewer(const std::string& bind, uint16_t port, uint8_t fps, uint8_t quality, float scale,
                          std::optional<uint64_t> monitor, const std::optional<std::string>& token, bool no_auth) {
    std::optional<std::string> effective = effective_token(token, no_auth);
    ViewerListener listener(bind, port);
    auto state = std::make_shared<ViewerSharedState>();
    state->settings.fps.store(clamp_fps(fps));
    state->settings.quality.store(clamp_quality(quality));
    state->settings.scale_percent.store(scale_percent_from(scale));
    // What the first capture would refuse is the command's error, before
    // anything is printed; the capture itself is the frame thread's. A first
    // use of the display can take seconds (under Wine it starts the desktop
    // process), and a server that listens is told at once.
    win32::check_display_capture(monitor);
    FrameSource source = display_frame_source(monitor);

    auto input = std::make_shared<HeldInput>(system_desktop_input());
    try {
        serve_until_stop_request(listener, startup_document(bind, port, *state, effective), state, effective,
                                 desktop_handlers(state, input, attached_display_count),
                                 [source, state] { desktop_frame_thread(source, *state); });
    } catch (const win32::StoppedOnRequest&) {
        // Its viewers are gone: nothing they held down stays held on the desktop.
        input->release_all();
        throw;
    }
}

}  // namespace tovak::view
