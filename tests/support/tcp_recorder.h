#pragma once
// A TCP port on 127.0.0.1 that answers nothing and keeps, for every
// connection made to it, the bytes the client sent first (a TLS hello names
// the host the client asked for).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovak::test {

class TcpRecorder {
public:
    TcpRecorder();
    ~TcpRecorder();
    TcpRecorder(const TcpRecorder&) = delete;
    TcpRecorder& operator=(const TcpRecorder&) = delete;
    uint16_t port() const { return port_; }
    // One entry per connection so far: what its client sent (up to 16 KiB), maybe nothing.
    std::vector<std::string> connections();

private:
    void serve();
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<std::string> received_;
    std::thread thread_;
};

}  // namespace tovak::test
