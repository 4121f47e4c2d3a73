#include "support/loopback_line.h"

#include "support/asio_run.h"
#include "support/error.h"

namespace tovak::line {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

struct Exchange::Io {
    asio::io_context ioc;
    tcp::socket socket{ioc};
    uint16_t port = 0;
    std::chrono::steady_clock::time_point deadline;
    asio::streambuf buffer;
    explicit Io(size_t max_reply) : buffer(max_reply) {}
};

Exchange::Exchange(uint16_t port, std::string_view request, const Limits& limits, size_t max_reply)
    : io_(std::make_unique<Io>(max_reply)) {
    Io& io = *io_;
    io.port = port;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    error_code ec = asio_run::run(io.ioc, io.socket, limits.connect,
                                  [&](auto handler) { io.socket.async_connect(endpoint, handler); });
    if (ec) throw Error("connecting to 127.0.0.1:" + std::to_string(port) + ": " + ec.message());

    io.socket.set_option(tcp::no_delay(true), ec);
    std::string out(request);
    out += '\n';
    io.deadline = std::chrono::steady_clock::now() + limits.reply;
    ec = asio_run::run(io.ioc, io.socket, limits.reply,
                       [&](auto handler) { asio::async_write(io.socket, asio::buffer(out), handler); });
    if (ec) throw Error("sending to 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
}

Exchange::~Exchange() = default;

std::string Exchange::reply() {
    Io& io = *io_;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(io.deadline - std::chrono::steady_clock::now());
    const error_code ec = asio_run::run(io.ioc, io.socket, std::max(left, std::chrono::milliseconds(1)), [&](auto handler) {
        asio::async_read_until(io.socket, io.buffer, '\n', handler);
    });
    if (ec) throw Error("reading from 127.0.0.1:" + std::to_string(io.port) + ": " + ec.message());
    std::string text(asio::buffers_begin(io.buffer.data()), asio::buffers_end(io.buffer.data()));
    error_code ignored;
    io.socket.close(ignored);
    return text.substr(0, text.find('\n'));
}

std::string exchange(uint16_t port, std::string_view request, const Limits& limits, size_t max_reply) {
    return Exchange(port, request, limits, max_reply).reply();
}

}  // namespace tovak::line
