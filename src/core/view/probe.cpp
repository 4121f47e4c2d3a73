// The viewer health probe: a plain HTTP client on Boost.Beast.
#include <utility>  // boost 1.74 asio uses std::exchange without including it
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/view/open.h"
#include "support/asio_run.h"
#include "support/error.h"
#include "support/json_strict.h"

namespace tovak::view {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kReachTimeout = std::chrono::milliseconds(400);
constexpr auto kHttpTimeout = std::chrono::seconds(30);

// Connects to the first address of host:port that answers before the deadline.
bool connect_within(beast::tcp_stream& stream, asio::io_context& ioc, const tcp::resolver::results_type& endpoints,
                    std::chrono::milliseconds timeout) {
    error_code result = asio::error::timed_out;
    stream.expires_after(timeout);
    stream.async_connect(endpoints, [&](error_code ec, const tcp::endpoint&) { result = ec; });
    ioc.run();
    ioc.restart();
    return !result;
}

}  // namespace

bool port_answers(const std::string& host, uint16_t port) {
    asio::io_context ioc;
    tcp::resolver resolver(ioc);
    error_code ec;
    auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
    if (ec) return false;
    beast::tcp_stream probe(ioc);
    return connect_within(probe, ioc, endpoints, kReachTimeout);
}

Json probe_viewer_health(const std::string& host, uint16_t port) {
    const std::string where = host + ":" + std::to_string(port);
    asio::io_context ioc;
    tcp::resolver resolver(ioc);
    error_code ec;
    auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
    {
        beast::tcp_stream probe(ioc);
        if (ec || !connect_within(probe, ioc, endpoints, kReachTimeout))
            throw Error("Remote view server not reachable on " + where);
    }

    const std::string url = "http://" + where + "/health";
    auto fail = [&](const std::string& what) { return Error::wrap(Error(what), "GET " + url + " failed"); };
    beast::tcp_stream stream(ioc);
    if (!connect_within(stream, ioc, endpoints, std::chrono::duration_cast<std::chrono::milliseconds>(kHttpTimeout)))
        throw fail("connection failed");
    http::request<http::empty_body> req{http::verb::get, "/health", 11};
    req.set(http::field::host, where);
    req.set(http::field::user_agent, "tovak");
    http::response<http::string_body> res;
    beast::flat_buffer buffer;
    error_code result;
    stream.expires_after(kHttpTimeout);
    http::async_write(stream, req, [&](error_code e, size_t) {
        result = e;
        if (e) return;
        http::async_read(stream, buffer, res, [&](error_code e2, size_t) { result = e2; });
    });
    ioc.run();
    if (result) throw fail(asio_run::socket_error_text(result));
    if (res.result_int() >= 400)
        throw fail("HTTP status " + std::to_string(res.result_int()) + " " + std::string(res.reason()));
    try {
        return parse_json(res.body());
    } catch (const Error& e) {
        throw Error::wrap(e, "GET " + url + " answered with unreadable JSON");
    }
}

}  // namespace tovak::view
