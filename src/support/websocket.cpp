#include "support/websocket.h"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "support/asio_run.h"
#include "support/error.h"

namespace tovak::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Full-page screenshots arrive base64-encoded in one message.
constexpr uint64_t kMaxMessageBytes = 1024ull * 1024 * 1024;

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

SocketAddress parse_socket_address(std::string_view text) {
    const Error bad("invalid socket address syntax");
    std::string_view host, port;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') throw bad;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) throw bad;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) throw bad;  // IPv6 needs brackets
    }
    if (!all_digits(port) || port.size() > 5) throw bad;
    const unsigned long p = std::stoul(std::string(port));
    if (p > 65535) throw bad;
    error_code ec;
    const auto addr = asio::ip::make_address(std::string(host), ec);
    if (ec) throw bad;
    const bool bracketed = text.front() == '[';
    if (addr.is_v6() != bracketed) throw bad;
    return SocketAddress{std::string(host), static_cast<uint16_t>(p)};
}

struct Client::Impl {
    asio::io_context ioc;
    websocket::stream<tcp::socket> ws{ioc};
    std::chrono::milliseconds read_limit{0};
    std::chrono::milliseconds send_limit{0};
    // A read that outlived its time limit stays pending, so the connection
    // stays usable; the next read() takes its result.
    beast::flat_buffer read_buffer;
    bool read_pending = false;
    bool read_done = false;
    error_code read_error;

    tcp::socket& socket() { return ws.next_layer(); }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() {
    // A read left pending refers to the buffers below: let it end first.
    if (impl_ && impl_->read_pending) {
        error_code ignored;
        impl_->socket().close(ignored);
        asio_run::run_until(impl_->ioc, impl_->read_done, std::chrono::milliseconds(0));
    }
}

std::unique_ptr<Client> Client::connect(const SocketAddress& address, std::chrono::milliseconds connect_limit) {
    auto impl = std::make_unique<Impl>();
    error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address(address.ip, ec), address.port);
    if (ec) throw Error(asio_run::socket_error_text(ec));
    ec = asio_run::run(impl->ioc, impl->socket(), connect_limit,
                       [&](auto handler) { impl->socket().async_connect(endpoint, handler); });
    if (ec) throw Error(asio_run::socket_error_text(ec));
    // A message larger than one write goes out in several segments; with
    // Nagle's rule the later ones wait for the peer's delayed ACK (about 40 ms).
    impl->socket().set_option(tcp::no_delay(true), ec);
    impl->ws.read_message_max(kMaxMessageBytes);
    impl->ws.auto_fragment(false);
    // Only the headers the handshake needs.
    impl->ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
    return std::unique_ptr<Client>(new Client(std::move(impl)));
}

void Client::set_limits(std::chrono::milliseconds read_limit, std::chrono::milliseconds send_limit) {
    impl_->read_limit = read_limit;
    impl_->send_limit = send_limit;
}

void Client::handshake(const std::string& host, const std::string& target) {
    const error_code ec = asio_run::run(impl_->ioc, impl_->socket(), impl_->read_limit,
                                        [&](auto handler) { impl_->ws.async_handshake(host, target, handler); });
    if (ec) {
        error_code ignored;
        impl_->socket().close(ignored);
        throw Error(asio_run::socket_error_text(ec));
    }
}

void Client::set_read_timeout(std::chrono::milliseconds limit) {
    if (limit.count() > 0) impl_->read_limit = limit;
}

void Client::send_text(std::string_view text) {
    impl_->ws.text(true);
    const error_code ec = asio_run::run(impl_->ioc, impl_->socket(), impl_->send_limit, [&](auto handler) {
        impl_->ws.async_write(asio::buffer(text.data(), text.size()), handler);
    });
    // A send that failed or outlived its limit leaves the stream closed.
    if (ec) throw ConnectionLost(asio_run::socket_error_text(ec));
}

void Client::send_pong(std::string_view payload) {
    websocket::ping_data data;
    const auto part = payload.substr(0, data.max_size());
    data.assign(part.data(), part.size());
    const error_code ec = asio_run::run(impl_->ioc, impl_->socket(), impl_->send_limit,
                                        [&](auto handler) { impl_->ws.async_pong(data, handler); });
    if (ec) throw ConnectionLost(asio_run::socket_error_text(ec));
}

Message Client::read() {
    Impl& m = *impl_;
    if (!m.read_pending) {
        m.read_pending = true;
        m.read_done = false;
        m.read_buffer.clear();
        m.ws.async_read(m.read_buffer, [&m](error_code ec, std::size_t) {
            m.read_done = true;
            m.read_error = ec;
        });
    }
    if (!asio_run::run_until(m.ioc, m.read_done, m.read_limit)) {
        throw Error(asio_run::socket_error_text(asio::error::timed_out));
    }
    m.read_pending = false;
    const error_code ec = m.read_error;
    if (ec == websocket::error::closed) {
        const auto& reason = m.ws.reason();
        return Message{Kind::close, std::string(reason.reason.data(), reason.reason.size())};
    }
    if (ec) throw ConnectionLost(asio_run::socket_error_text(ec));
    return Message{m.ws.got_text() ? Kind::text : Kind::binary, beast::buffers_to_string(m.read_buffer.data())};
}

}  // namespace tovak::ws
