#include "support/loopback_line.h"

#include "support/asio_run.h"
#include "support/error.h"

namespace tovak::line {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

std::string exchange(uint16_t port, std::string_view request, const Limits& limits, size_t max_reply) {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    error_code ec =
        asio_run::run(ioc, socket, limits.connect, [&](auto handler) { socket.async_connect(endpoint, handler); });
    if (ec) throw Error("connecting to 127.0.0.1:" + std::to_string(port) + ": " + ec.message());

    socket.set_option(tcp::no_delay(true), ec);
    std::string out(request);
    out += '\n';
    const auto deadline = std::chrono::steady_clock::now() + limits.reply;
    ec = asio_run::run(ioc, socket, limits.reply, [&](auto handler) { asio::async_write(socket, asio::buffer(out), handler); });
    if (ec) throw Error("sending to 127.0.0.1:" + std::to_string(port) + ": " + ec.message());

    asio::streambuf buffer(max_reply);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    ec = asio_run::run(ioc, socket, std::max(left, std::chrono::milliseconds(1)),
                       [&](auto handler) { asio::async_read_until(socket, buffer, '\n', handler); });
    if (ec) throw Error("reading from 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
    std::string text(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
    error_code ignored;
    socket.close(ignored);
    return text.substr(0, text.find('\n'));
}

}  // namespace tovak::line
