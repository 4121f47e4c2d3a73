#include "support/loopback_http.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "support/asio_run.h"
#include "support/error.h"

namespace tovak::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

const tcp::endpoint loopback(uint16_t port) { return tcp::endpoint(asio::ip::address_v4::loopback(), port); }

}  // namespace

bool probe_loopback(uint16_t port, std::chrono::milliseconds limit) {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    const error_code ec =
        asio_run::run(ioc, socket, limit, [&](auto handler) { socket.async_connect(loopback(port), handler); });
    error_code ignored;
    socket.close(ignored);
    return !ec;
}

std::string loopback_request(const std::string& method, uint16_t port, const std::string& target,
                             const LoopbackLimits& limits) {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    error_code ec =
        asio_run::run(ioc, socket, limits.connect, [&](auto handler) { socket.async_connect(loopback(port), handler); });
    if (ec) throw Error("error sending request for url (http://127.0.0.1:" + std::to_string(port) + target + "): " +
                        asio_run::socket_error_text(ec));

    bhttp::request<bhttp::empty_body> req(bhttp::string_to_verb(method), target, 11);
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(bhttp::field::connection, "close");
    req.prepare_payload();
    ec = asio_run::run(ioc, socket, limits.read, [&](auto handler) { bhttp::async_write(socket, req, handler); });
    if (ec) throw Error("error sending request: " + asio_run::socket_error_text(ec));

    boost::beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(64ull * 1024 * 1024);
    ec = asio_run::run(ioc, socket, limits.read,
                       [&](auto handler) { bhttp::async_read(socket, buffer, parser, handler); });
    if (ec) throw Error("error reading response: " + asio_run::socket_error_text(ec));
    error_code ignored;
    socket.close(ignored);

    auto& res = parser.get();
    const unsigned status = res.result_int();
    if (status >= 400) {
        throw Error("HTTP status " + std::to_string(status) + " " + std::string(res.reason()));
    }
    return std::move(res.body());
}

}  // namespace tovak::http
