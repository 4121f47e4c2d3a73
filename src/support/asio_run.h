#pragma once
// Blocking socket operations with a time limit, for the few .cpp files that use
// Boost.Asio (include only from .cpp files: the headers are heavy).
//
// Socket receive time-outs (SO_RCVTIMEO) do not bound Asio's synchronous reads
// on every platform, so each operation runs asynchronously on a private
// io_context for at most its time limit.
// <utility> first: Boost 1.74's awaitable.hpp uses std::exchange without it.
#include <utility>

#include <boost/asio.hpp>
#include <chrono>
#include <string>

namespace tovak::asio_run {

namespace asio = boost::asio;
using boost::system::error_code;

// Runs `ioc` until `*done` or until `limit` passes (zero: no limit). Other
// operations left pending on `ioc` are allowed and stay pending.
inline bool run_until(asio::io_context& ioc, const bool& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done) {
        if (ioc.stopped()) ioc.restart();
        if (limit.count() > 0) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return false;
            ioc.run_one_for(left);
        } else {
            ioc.run_one();
        }
    }
    return true;
}

// Starts `start(handler)` and runs it to completion or until `limit` passes.
// A zero limit means no limit. Returns the operation's error, or
// asio::error::timed_out after closing `socket` (which aborts it).
template <class Socket, class Start>
error_code run(asio::io_context& ioc, Socket& socket, std::chrono::milliseconds limit, Start&& start) {
    bool done = false;
    error_code result;
    start([&](error_code ec, auto&&...) {
        done = true;
        result = ec;
    });
    if (run_until(ioc, done, limit)) return result;
    error_code ignored;
    socket.close(ignored);
    run_until(ioc, done, std::chrono::milliseconds(0));  // lets the aborted operation finish
    return asio::error::timed_out;
}

// A socket error in the same words on every system. Windows has no text for
// several socket codes under Wine ("Unknown error (10060)" for a time-out).
inline std::string socket_error_text(const error_code& ec) {
    namespace e = asio::error;
    static constexpr std::pair<e::basic_errors, const char*> kWords[] = {
        {e::timed_out, "Connection timed out"},
        {e::connection_refused, "Connection refused"},
        {e::connection_reset, "Connection reset by peer"},
        {e::connection_aborted, "Software caused connection abort"},
        {e::network_reset, "Network dropped connection on reset"},
        {e::broken_pipe, "Broken pipe"},
        {e::shut_down, "Cannot send after transport endpoint shutdown"},
        {e::not_connected, "Transport endpoint is not connected"},
        {e::host_unreachable, "No route to host"},
        {e::network_unreachable, "Network is unreachable"},
        {e::network_down, "Network is down"},
        {e::address_in_use, "Address already in use"},
        {e::access_denied, "Permission denied"},
        {e::no_buffer_space, "No buffer space available"},
        {e::operation_aborted, "Operation canceled"},
    };
    for (const auto& [code, words] : kWords) {
        if (ec == e::make_error_code(code)) return words;
    }
    return ec.message();
}

}  // namespace tovak::asio_run
