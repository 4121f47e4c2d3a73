#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for tests: one thread, one request per
// connection, answers from a handler. Stops (and joins) on destruction.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovak::test {

struct HttpReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    // Sends the body without a length and keeps the connection open until the
    // server stops: a response that never ends.
    bool hold_open = false;
};

class LoopbackServer {
public:
    // (method, target) -> reply
    using Handler = std::function<HttpReply(const std::string& method, const std::string& target)>;
    explicit LoopbackServer(Handler handler);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t port() const { return port_; }
    // "METHOD target" of every request so far, in order.
    std::vector<std::string> requests();

private:
    void serve();
    Handler handler_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<std::string> requests_;
    std::vector<int> held_;  // connections of hold_open replies
    std::thread thread_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t free_loopback_port();

}  // namespace tovak::test
