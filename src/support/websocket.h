#pragma once
// A blocking WebSocket client (RFC 6455, no TLS) on a TCP stream it connects
// itself, with per-read and per-send time limits. Messages of any size the
// DevTools protocol sends (full-page screenshots) are accepted.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.h"

namespace tovak::ws {

// The connection failed or the peer closed it: nothing more can pass on it,
// unlike a read that only outlived its time limit.
class ConnectionLost : public Error {
public:
    explicit ConnectionLost(std::string message) : Error(std::move(message)) {}
    explicit ConnectionLost(Error error) : Error(std::move(error)) {}
};

enum class Kind { text, binary, ping, pong, close };

struct Message {
    Kind kind = Kind::text;
    std::string data;
};

// One open connection. Abstract so that protocol logic above it can be driven
// by a scripted peer in tests. Failures throw tovak::Error with the
// connection's own error text; ConnectionLost once the connection is gone.
class Connection {
public:
    virtual ~Connection() = default;
    // Limit of each later read; zero leaves the previous limit.
    virtual void set_read_timeout(std::chrono::milliseconds limit) = 0;
    virtual void send_text(std::string_view text) = 0;
    virtual void send_pong(std::string_view payload) = 0;
    // The next message. Pings are answered by the client itself before the
    // message that follows them is returned; a close frame from the peer comes
    // back as Kind::close. A read past the limit throws.
    virtual Message read() = 0;
};

struct SocketAddress {
    std::string ip;  // numeric IPv4 or IPv6, without brackets
    uint16_t port = 0;
};

// "127.0.0.1:9222" or "[::1]:9222"; host names are refused. Throws tovak::Error
// with the reason ("invalid socket address syntax").
SocketAddress parse_socket_address(std::string_view text);

// A connected TCP stream on which the handshake has yet to be made.
class Client : public Connection {
public:
    ~Client() override;
    // Connects within `connect_limit`; throws tovak::Error with the system's text.
    static std::unique_ptr<Client> connect(const SocketAddress& address, std::chrono::milliseconds connect_limit);
    // Sets both limits (send limit applies to every later send).
    void set_limits(std::chrono::milliseconds read_limit, std::chrono::milliseconds send_limit);
    // The opening handshake for `host` (Host header) and `target` (path and
    // query), within the read limit. Throws tovak::Error; the stream is closed.
    void handshake(const std::string& host, const std::string& target);

    void set_read_timeout(std::chrono::milliseconds limit) override;
    void send_text(std::string_view text) override;
    void send_pong(std::string_view payload) override;
    Message read() override;

private:
    struct Impl;
    explicit Client(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovak::ws
