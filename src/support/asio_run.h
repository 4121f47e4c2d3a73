#pragma once
// Blocking socket operations with a time limit, for the few .cpp files that use
// Boost.Asio (include only from .cpp files: the headers are heavy).
//
// Socket receive time-outs (SO_RCVTIMEO) do not bound Asio's synchronous reads
// on every platform, so each operation runs asynchronously on a private
// io_context for at most its time limit; when the limit passes the socket is
// closed, which aborts the operation.
#include <boost/asio.hpp>
#include <chrono>

namespace tovak::asio_run {

namespace asio = boost::asio;
using boost::system::error_code;

// Starts `start(handler)` and runs it to completion or until `limit` passes.
// A zero limit means no limit. Returns the operation's error, or
// asio::error::timed_out after closing `socket`.
template <class Socket, class Start>
error_code run(asio::io_context& ioc, Socket& socket, std::chrono::milliseconds limit, Start&& start) {
    bool done = false;
    error_code result;
    start([&](error_code ec, auto&&...) {
        done = true;
        result = ec;
    });
    ioc.restart();
    if (limit.count() > 0) {
        ioc.run_for(limit);
    } else {
        ioc.run();
    }
    if (done) return result;
    error_code ignored;
    socket.close(ignored);
    ioc.restart();
    ioc.run();  // lets the aborted operation finish
    return asio::error::timed_out;
}

}  // namespace tovak::asio_run
