#pragma once
// Web sites with real-looking addresses (https://example.com, https://mail.example.com
// ...) served on loopback: an HTTPS server on 127.0.0.1 with a throw-away
// self-signed certificate, and the Chromium flags that send every *.example.com
// name there and accept that certificate. Nothing leaves the machine.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"

namespace tovak::test {

class TlsSite {
public:
    // (method, host without port, target, body) -> reply
    using Handler = std::function<HttpReply(const std::string& method, const std::string& host,
                                            const std::string& target, const std::string& body)>;
    explicit TlsSite(Handler handler);
    ~TlsSite();
    TlsSite(const TlsSite&) = delete;
    TlsSite& operator=(const TlsSite&) = delete;

    uint16_t port() const { return port_; }
    // --host-resolver-rules and --ignore-certificate-errors for this server.
    std::vector<std::string> chromium_flags() const;
    // "METHOD host target" of every request so far, in order.
    std::vector<std::string> requests();

private:
    void serve();
    void answer(int fd);

    Handler handler_;
    void* ctx_ = nullptr;  // SSL_CTX
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<std::string> requests_;
    std::vector<std::thread> workers_;
    std::thread thread_;
};

}  // namespace tovak::test
