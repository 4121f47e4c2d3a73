#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests of downloads: fixed answers per
// path, one connection at a time, "Connection: close" on every answer.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovak::test {

struct HttpAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Length and Connection
    std::string body;
};

class LoopbackHttpServer {
public:
    LoopbackHttpServer();  // listens on a free port; throws std::runtime_error
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" + path
    std::string url(const std::string& path) const;
    // The answer for GET `path` (the request target without its query); 404 otherwise.
    void set(const std::string& path, HttpAnswer answer);
    // The request heads received so far, in order.
    std::vector<std::string> requests();

private:
    void serve();

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::map<std::string, HttpAnswer> answers_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace tovak::test
