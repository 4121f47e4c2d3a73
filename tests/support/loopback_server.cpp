#include "loopback_server.h"

#include <cctype>
#include <cstdlib>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <optional>
#include <stdexcept>

namespace tovak::test {

int listen_loopback(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 32) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

const char* http_reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

struct LoopbackServer::Socket {
    int fd;
    std::string path;
    std::string data;
    std::chrono::steady_clock::time_point ticked;
};

struct LoopbackServer::Delayed {
    int fd;
    std::string out;
    std::chrono::steady_clock::time_point due;
};

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = listen_loopback(port_);
    thread_ = std::thread([this] { serve(); });
}

LoopbackServer::LoopbackServer() : LoopbackServer(Handler{}) {}

LoopbackServer::~LoopbackServer() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listen_fd_);
}

std::string LoopbackServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::set(const std::string& path, HttpReply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_[path] = std::move(reply);
}

std::vector<std::string> LoopbackServer::requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

std::vector<std::string> LoopbackServer::request_heads() {
    std::lock_guard<std::mutex> lock(mu_);
    return heads_;
}

std::vector<std::string> LoopbackServer::request_bodies() {
    std::lock_guard<std::mutex> lock(mu_);
    return bodies_;
}

std::vector<std::string> LoopbackServer::socket_messages() {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
}

HttpReply LoopbackServer::answer(const std::string& method, const std::string& target) {
    if (handler_) return handler_(method, target);
    std::lock_guard<std::mutex> lock(mu_);
    auto it = answers_.find(target.substr(0, target.find('?')));
    return it != answers_.end() ? it->second : HttpReply{404, "not found", "text/plain"};
}

namespace {

// A request is complete when its head and the body its Content-Length names
// have arrived; the head without the blank line is returned.
std::optional<std::string> complete_request(const std::string& data) {
    const size_t end = data.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    std::string lower = data.substr(0, end);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
        const size_t want = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
        if (data.size() - end - 4 < want) return std::nullopt;
    }
    return data.substr(0, end);
}

void send_all(int fd, const std::string& out) {
    size_t off = 0;
    while (off < out.size()) {
        const ssize_t n = ::send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
}

// The value of a header line of `head` (names compared ignoring case), "" when missing.
std::string header_value(const std::string& head, const std::string& name) {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return "";
    const size_t begin = head.find_first_not_of(' ', at + 3 + name.size());
    const size_t end = head.find("\r\n", begin);
    return head.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::string websocket_accept(const std::string& key) {
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    unsigned char out[64];
    const int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

std::string text_frame(const std::string& text) {
    std::string frame{static_cast<char>(0x81), static_cast<char>(text.size())};
    return frame + text;
}

}  // namespace

// Reads what each WebSocket client sent: its messages are kept; a close ends it.
void LoopbackServer::serve_sockets(std::vector<Socket>& sockets, const std::vector<pollfd>& polls, size_t first) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<Socket> still;
    for (size_t i = 0; i < sockets.size(); ++i) {
        Socket& c = sockets[i];
        bool closed = false;
        const size_t slot = first + i;
        if (slot < polls.size() && (polls[slot].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[4096];
            const ssize_t n = ::read(c.fd, buf, sizeof buf);
            if (n <= 0) closed = true; else c.data.append(buf, static_cast<size_t>(n));
        }
        // Whole frames: FIN and opcode, masked length, mask, payload.
        while (!closed && c.data.size() >= 2) {
            const auto byte = [&](size_t k) { return static_cast<unsigned char>(c.data[k]); };
            const int opcode = byte(0) & 0x0f;
            uint64_t len = byte(1) & 0x7f;
            size_t at = 2;
            if (len == 126) {
                if (c.data.size() < 4) break;
                len = (uint64_t(byte(2)) << 8) | byte(3);
                at = 4;
            } else if (len == 127) {
                if (c.data.size() < 10) break;
                len = 0;
                for (size_t k = 2; k < 10; ++k) len = (len << 8) | byte(k);
                at = 10;
            }
            const bool masked = byte(1) & 0x80;
            const size_t mask_at = at;
            if (masked) at += 4;
            if (c.data.size() < at + len) break;
            std::string payload = c.data.substr(at, len);
            if (masked) {
                for (size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<char>(payload[k] ^ c.data[mask_at + k % 4]);
            }
            c.data.erase(0, at + len);
            if (opcode == 1 || opcode == 2 || opcode == 0) {
                std::lock_guard<std::mutex> lock(mu_);
                messages_.push_back(c.path + " " + payload);
            } else if (opcode == 8) {
                closed = true;
            }
        }
        if (!closed && now - c.ticked >= std::chrono::milliseconds(200)) {
            send_all(c.fd, text_frame("tick"));
            c.ticked = now;
        }
        if (closed) ::close(c.fd); else still.push_back(std::move(c));
    }
    sockets = std::move(still);
}

// Connections are read side by side: a browser opens sockets ahead of need
// and may send nothing on them for a long time, which must not hold up the
// request on the next one.
void LoopbackServer::serve() {
    struct Pending {
        int fd;
        std::string data;
        std::chrono::steady_clock::time_point since;
    };
    std::vector<Pending> pending;
    std::vector<Socket> sockets;
    while (!stop_) {
        std::vector<pollfd> polls{{listen_fd_, POLLIN, 0}};
        for (const Pending& c : pending) polls.push_back({c.fd, POLLIN, 0});
        const size_t first_socket = polls.size();
        for (const Socket& c : sockets) polls.push_back({c.fd, POLLIN, 0});
        const int ready = ::poll(polls.data(), polls.size(), 50);
        serve_sockets(sockets, polls, first_socket);
        // Replies that are due now.
        const auto now = std::chrono::steady_clock::now();
        std::vector<Delayed> later;
        for (Delayed& d : delayed_) {
            if (d.due <= now) {
                send_all(d.fd, d.out);
                ::close(d.fd);
            } else {
                later.push_back(std::move(d));
            }
        }
        delayed_ = std::move(later);
        if (ready <= 0) continue;
        if (polls[0].revents & POLLIN) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) pending.push_back({fd, "", std::chrono::steady_clock::now()});
        }
        std::vector<Pending> still;
        for (size_t i = 0; i < pending.size(); ++i) {
            Pending& c = pending[i];
            const short revents = i + 1 < polls.size() ? polls[i + 1].revents : 0;
            bool closed = false;
            if (revents & (POLLIN | POLLHUP | POLLERR)) {
                char buf[4096];
                const ssize_t n = ::read(c.fd, buf, sizeof buf);
                if (n <= 0) {
                    closed = true;
                } else {
                    c.data.append(buf, static_cast<size_t>(n));
                }
            }
            const std::optional<std::string> head = complete_request(c.data);
            if (head) {
                {
                    std::lock_guard<std::mutex> lock(mu_);
                    bodies_.push_back(c.data.substr(head->size() + 4));
                }
                if (!reply(c.fd, *head)) ::close(c.fd);
            } else if (closed || std::chrono::steady_clock::now() - c.since > std::chrono::seconds(60)) {
                ::close(c.fd);
            } else {
                still.push_back(std::move(c));
            }
        }
        pending = std::move(still);
        for (Socket& c : upgraded_) sockets.push_back(std::move(c));
        upgraded_.clear();
    }
    for (const Pending& c : pending) ::close(c.fd);
    for (const Socket& c : sockets) ::close(c.fd);
    for (const Delayed& d : delayed_) ::close(d.fd);
}

// Answers one request; true when the connection is kept (a reply that never ends).
bool LoopbackServer::reply(int fd, const std::string& head) {
    const size_t sp1 = head.find(' ');
    const size_t sp2 = head.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
    const std::string method = head.substr(0, sp1);
    const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(method + " " + target);
        heads_.push_back(head);
    }
    if (const std::string key = header_value(head, "sec-websocket-key"); websockets_ && !key.empty()) {
        send_all(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: " + websocket_accept(key) + "\r\n\r\n");
        upgraded_.push_back(Socket{fd, target.substr(0, target.find('?')), "", std::chrono::steady_clock::now()});
        return true;
    }
    const HttpReply r = answer(method, target);
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + http_reason(r.status) +
                      "\r\nContent-Type: " + r.content_type + "\r\n";
    for (const auto& [name, value] : r.headers) out += name + ": " + value + "\r\n";
    if (!r.hold_open) out += "Content-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n";
    out += "\r\n" + r.body;
    if (r.delay.count() > 0) {
        delayed_.push_back(Delayed{fd, out, std::chrono::steady_clock::now() + r.delay});
        return true;
    }
    send_all(fd, out);
    if (!r.hold_open) return false;
    held_.push_back(fd);
    return true;
}

UdpRecorder::UdpRecorder() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        throw std::runtime_error("bind failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[2048];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) continue;
            std::lock_guard<std::mutex> lock(mu_);
            datagrams_.emplace_back(buf, static_cast<size_t>(n));
        }
    });
}

UdpRecorder::~UdpRecorder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

std::vector<std::string> UdpRecorder::datagrams() {
    std::lock_guard<std::mutex> lock(mu_);
    return datagrams_;
}

namespace {

// The first port of the kernel's own range (bind to 0, outgoing
// connections); the ports below it are given only on request.
int first_kernel_port() {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return in >> low ? low : 32768;
}

// Whether nothing holds the port on 127.0.0.1, not even a closing connection.
bool bindable(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// A lock on the port shared by every test process of this machine, kept
// until this process ends.
bool reserve(const std::filesystem::path& folder, uint16_t port) {
    const std::string file = (folder / std::to_string(port)).string();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true;  // the descriptor stays open: the lock lasts as long as the process
}

}  // namespace

// A port handed out by the kernel and closed again can be handed out to the
// next socket bound to port 0 (another test's server, a browser's own port,
// a client connection) before the caller's program binds it: a browser told
// to listen there then runs without its DevTools endpoint. Ports are taken
// below the kernel's range instead, each locked for this process's lifetime
// so that tests running at once never share one.
uint16_t free_loopback_port() {
    static std::mutex mu;
    const std::lock_guard<std::mutex> lock(mu);
    const int first = 20000, last = first_kernel_port() - 1;
    std::error_code ec;
    // One folder for the whole machine: a test may point TMPDIR elsewhere.
    const std::filesystem::path folder = "/tmp/tovak-test-ports";
    std::filesystem::create_directories(folder, ec);
    ::chmod(folder.c_str(), 01777);
    if (last - first >= 1000 && std::filesystem::is_directory(folder, ec)) {
        std::random_device seed;
        std::mt19937 pick(seed());
        const int span = last - first + 1;
        const int start = std::uniform_int_distribution<int>(0, span - 1)(pick);
        for (int i = 0; i < span; ++i) {
            const auto port = static_cast<uint16_t>(first + (start + i) % span);
            if (bindable(port) && reserve(folder, port)) {
                if (bindable(port)) return port;  // still free once locked
            }
        }
    }
    uint16_t port = 0;
    const int fd = listen_loopback(port);
    ::close(fd);
    return port;
}

}  // namespace tovak::test
