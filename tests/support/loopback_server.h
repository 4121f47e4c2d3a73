#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for tests: one thread that reads its
// connections side by side, one request per connection, answers from a
// handler or from fixed answers per path. Stops (and joins) on destruction.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>

namespace tovak::test {

struct HttpReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    // Sends the body without a length and keeps the connection open until the
    // server stops: a response that never ends.
    bool hold_open = false;
    // More header lines, besides Content-Type, Content-Length and Connection.
    std::vector<std::pair<std::string, std::string>> headers = {};
    // Answered this long after the request came (others are answered meanwhile).
    std::chrono::milliseconds delay{0};
};

// A listening socket on 127.0.0.1 at a free port (written to `port`).
int listen_loopback(uint16_t& port);
// The reason phrase of an HTTP status the test servers send.
const char* http_reason(int status);

class LoopbackServer {
public:
    // (method, target) -> reply
    using Handler = std::function<HttpReply(const std::string& method, const std::string& target)>;
    explicit LoopbackServer(Handler handler);
    // Answers from set(); 404 for any other path.
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" + path
    std::string url(const std::string& path) const;
    // The reply to a request for `path` (the target without its query), for a
    // server made without a handler.
    void set(const std::string& path, HttpReply reply);
    // "METHOD target" of every request so far, in order.
    std::vector<std::string> requests();
    // The head (request line and header lines) of every request so far, in order.
    std::vector<std::string> request_heads();
    // The body of every request so far, in order ("" for none).
    std::vector<std::string> request_bodies();
    // From now on a request asking for a WebSocket is taken as one, for any
    // path; each socket is sent "tick" every 200 ms. (Otherwise it is answered
    // like any request.)
    void take_websockets() { websockets_ = true; }
    // "<path> <text>" of every WebSocket message a client sent so far, in order.
    std::vector<std::string> socket_messages();

private:
    struct Socket;
    struct Delayed;
    void serve();
    bool reply(int fd, const std::string& head);
    void serve_sockets(std::vector<Socket>& sockets, const std::vector<pollfd>& polls, size_t first);
    HttpReply answer(const std::string& method, const std::string& target);
    Handler handler_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> websockets_{false};
    std::mutex mu_;
    std::map<std::string, HttpReply> answers_;
    std::vector<std::string> requests_;
    std::vector<std::string> heads_;
    std::vector<std::string> bodies_;
    std::vector<int> held_;  // connections of hold_open replies
    std::vector<Socket> upgraded_;  // WebSocket connections made by reply(), taken over by serve()
    std::vector<Delayed> delayed_;  // replies not due yet
    std::vector<std::string> messages_;
    std::thread thread_;
};

// A UDP socket on 127.0.0.1 that keeps every datagram it receives.
class UdpRecorder {
public:
    UdpRecorder();
    ~UdpRecorder();
    UdpRecorder(const UdpRecorder&) = delete;
    UdpRecorder& operator=(const UdpRecorder&) = delete;
    uint16_t port() const { return port_; }
    std::vector<std::string> datagrams();

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<std::string> datagrams_;
    std::thread thread_;
};

// A TCP port on 127.0.0.1 that is free and that no other test of this
// machine is given while this process runs.
uint16_t free_loopback_port();

}  // namespace tovak::test
