#include "core/web/devtools_link.h"

#include <boost/beast/core/buffers_to_string.hpp>

#include "core/web/cdp.h"
#include "support/asio_run.h"
#include "support/error.h"
#include "support/json_strict.h"
#include "support/websocket.h"

namespace tovak::web {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;

constexpr uint64_t kMaxBrowserMessage = 256ull * 1024 * 1024;

}  // namespace

void DevtoolsLink::connect(const std::string& url, std::chrono::milliseconds limit) {
    const auto [host, target] = split_cdp_url(url);
    const ws::SocketAddress address = ws::parse_socket_address(host);
    const tcp::endpoint endpoint(asio::ip::make_address(address.ip), address.port);
    tcp::socket& socket = ws_.next_layer();
    error_code ec = asio_run::run(ioc_, socket, limit, [&](auto handler) { socket.async_connect(endpoint, handler); });
    if (ec) throw Error("CDP TCP connect failed for " + url + ": " + ec.message());
    socket.set_option(tcp::no_delay(true), ec);
    ws_.read_message_max(kMaxBrowserMessage);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
    ec = asio_run::run(ioc_, socket, limit, [&](auto handler) { ws_.async_handshake(host, target, handler); });
    if (ec) throw Error("CDP WebSocket handshake failed for " + url + ": " + ec.message());
}

void DevtoolsLink::send(const Json& command) {
    outbox_.push_back(command.dump(-1, ' ', false, Json::error_handler_t::replace));
    if (!writing_) write_next();
}

void DevtoolsLink::write_next() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(outbox_.front()), [this](error_code ec, size_t) {
        outbox_.pop_front();
        if (ec) return ended();
        if (outbox_.empty()) {
            writing_ = false;
        } else {
            write_next();
        }
    });
}

void DevtoolsLink::read(std::function<void(const Json&)> on_message, std::function<void()> on_end) {
    on_message_ = std::move(on_message);
    on_end_ = std::move(on_end);
    read_next();
}

void DevtoolsLink::read_next() {
    ws_.async_read(inbox_, [this](error_code ec, size_t) {
        if (ec) return ended();  // the browser closed or went away
        // Nesting past the readers' limit is dropped like any unreadable message.
        const std::optional<Json> message = try_parse_json(beast::buffers_to_string(inbox_.data()));
        inbox_.consume(inbox_.size());
        if (message && on_message_) on_message_(*message);
        read_next();
    });
}

void DevtoolsLink::ended() {
    if (on_end_) std::exchange(on_end_, nullptr)();
}

void DevtoolsLink::close() {
    error_code ignored;
    ws_.next_layer().close(ignored);
}

}  // namespace tovak::web
