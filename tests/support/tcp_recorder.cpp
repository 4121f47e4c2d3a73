#include "tcp_recorder.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "loopback_server.h"

namespace tovak::test {

namespace {

constexpr size_t kKept = 16384;

}  // namespace

TcpRecorder::TcpRecorder() {
    listen_fd_ = listen_loopback(port_);
    if (listen_fd_ < 0) throw std::runtime_error("listen failed");
    thread_ = std::thread([this] { serve(); });
}

TcpRecorder::~TcpRecorder() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
}

std::vector<std::string> TcpRecorder::connections() {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
}

void TcpRecorder::serve() {
    std::vector<pollfd> polls{{listen_fd_, POLLIN, 0}};
    std::vector<size_t> entry{0};  // the entry of received_ each client fills
    while (!stop_) {
        if (::poll(polls.data(), polls.size(), 50) <= 0) continue;
        for (size_t i = polls.size(); i-- > 1;) {
            if (polls[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = ::recv(polls[i].fd, buf, sizeof buf, 0);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(mu_);
                std::string& kept = received_[entry[i]];
                kept.append(buf, std::min(static_cast<size_t>(n), kKept - std::min(kept.size(), kKept)));
                continue;
            }
            ::close(polls[i].fd);
            polls.erase(polls.begin() + static_cast<std::ptrdiff_t>(i));
            entry.erase(entry.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (polls[0].revents & POLLIN) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard<std::mutex> lock(mu_);
                received_.emplace_back();
                polls.push_back(pollfd{fd, POLLIN, 0});
                entry.push_back(received_.size() - 1);
            }
        }
    }
    for (size_t i = 1; i < polls.size(); ++i) ::close(polls[i].fd);
}

}  // namespace tovak::test
