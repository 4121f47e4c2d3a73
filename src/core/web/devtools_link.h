#pragma once
// A browser-level DevTools WebSocket driven by an io_context's thread: the
// connection, the commands sent in order, and every message read as it comes.
// Include only from .cpp files that use Boost.Asio (the headers are heavy).
#include <utility>  // before Boost.Asio, which uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <string>

#include "support/json.h"

namespace tovak::web {

class DevtoolsLink {
public:
    explicit DevtoolsLink(boost::asio::io_context& ioc) : ioc_(ioc), ws_(ioc) {}
    // Connects and upgrades to "ws://<ip>:<port>/devtools/browser/<id>",
    // running the io_context until done (call before its thread runs it).
    // Throws tovak::Error.
    void connect(const std::string& url, std::chrono::milliseconds limit);
    // Queues one command; they go out in order. On the io_context's thread.
    void send(const Json& command);
    // Reads every message from now on: each one that reads as JSON goes to
    // `on_message`; `on_end` runs once when the connection fails or closes.
    void read(std::function<void(const Json&)> on_message, std::function<void()> on_end);
    // Closes the connection; what was queued and not sent fails and is dropped.
    void close();

private:
    void write_next();
    void read_next();
    void ended();

    boost::asio::io_context& ioc_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
    boost::beast::flat_buffer inbox_;
    std::deque<std::string> outbox_;
    bool writing_ = false;
    std::function<void(const Json&)> on_message_;
    std::function<void()> on_end_;
};

}  // namespace tovak::web
