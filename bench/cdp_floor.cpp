// The least a DevTools client can do for one command, as a yardstick for the
// web commands: connect to a tab's WebSocket, upgrade, send one command and
// read its reply. Plain POSIX sockets, no library, one process per command.
//
//   cdp_floor eval PORT TARGET_ID EXPRESSION   Runtime.evaluate by value
//   cdp_floor navigate PORT TARGET_ID URL      Page.enable, Page.navigate, then
//                                              wait for Page.loadEventFired
// Prints the reply (or the load event) and exits 0; 1 on any failure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "cdp_floor: %s\n", what);
    return 1;
}

bool send_all(int fd, const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Reads until `buffer` holds at least `want` bytes.
bool fill(int fd, std::string& buffer, size_t want) {
    char chunk[65536];
    while (buffer.size() < want) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

// One masked text frame (a client must mask; a zero mask keeps the payload as is).
std::string text_frame(const std::string& payload) {
    std::string f;
    f.push_back(static_cast<char>(0x81));
    const size_t n = payload.size();
    if (n < 126) {
        f.push_back(static_cast<char>(0x80 | n));
    } else if (n < 65536) {
        f.push_back(static_cast<char>(0x80 | 126));
        f.push_back(static_cast<char>(n >> 8));
        f.push_back(static_cast<char>(n & 0xff));
    } else {
        f.push_back(static_cast<char>(0x80 | 127));
        for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xff));
    }
    f.append(4, '\0');
    return f + payload;
}

// The next text message's payload (unfragmented frames, as Chromium sends them).
bool read_message(int fd, std::string& buffer, std::string& message) {
    for (;;) {
        if (!fill(fd, buffer, 2)) return false;
        const unsigned op = static_cast<unsigned char>(buffer[0]) & 0x0f;
        uint64_t len = static_cast<unsigned char>(buffer[1]) & 0x7f;
        size_t head = 2;
        if (len == 126) {
            if (!fill(fd, buffer, 4)) return false;
            len = (static_cast<unsigned char>(buffer[2]) << 8) | static_cast<unsigned char>(buffer[3]);
            head = 4;
        } else if (len == 127) {
            if (!fill(fd, buffer, 10)) return false;
            len = 0;
            for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(buffer[2 + i]);
            head = 10;
        }
        if (!fill(fd, buffer, head + len)) return false;
        message = buffer.substr(head, len);
        buffer.erase(0, head + len);
        if (op == 1) return true;
        if (op == 8) return false;
    }
}

std::string json_quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

// Connects and upgrades; bytes after the response head stay in `buffer`.
int connect_tab(uint16_t port, const std::string& target_id, std::string& buffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string upgrade = "GET /devtools/page/" + target_id + " HTTP/1.1\r\nHost: " + host +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!send_all(fd, upgrade)) return -1;
    size_t end = std::string::npos;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!fill(fd, buffer, buffer.size() + 1)) return -1;
    }
    if (buffer.compare(0, 12, "HTTP/1.1 101") != 0) return -1;
    buffer.erase(0, end + 4);
    return fd;
}

// Sends one command and returns the message that answers it (by its id).
bool call(int fd, std::string& buffer, int id, const std::string& method, const std::string& params,
          std::string& reply) {
    const std::string command =
        "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params + "}";
    if (!send_all(fd, text_frame(command))) return false;
    const std::string tag = "\"id\":" + std::to_string(id) + ",";
    const std::string tag_end = "\"id\":" + std::to_string(id) + "}";
    while (read_message(fd, buffer, reply)) {
        if (reply.find(tag) != std::string::npos || reply.find(tag_end) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return fail("usage: cdp_floor eval|navigate PORT TARGET_ID TEXT");
    const std::string mode = argv[1];
    std::string buffer, reply;
    const int fd = connect_tab(static_cast<uint16_t>(std::atoi(argv[2])), argv[3], buffer);
    if (fd < 0) return fail("connect or upgrade failed");
    if (mode == "eval") {
        const std::string params =
            "{\"expression\":" + json_quoted(argv[4]) + ",\"returnByValue\":true,\"awaitPromise\":true}";
        if (!call(fd, buffer, 1, "Runtime.evaluate", params, reply)) return fail("evaluate failed");
    } else if (mode == "navigate") {
        if (!call(fd, buffer, 1, "Page.enable", "{}", reply)) return fail("Page.enable failed");
        const std::string navigate =
            "{\"id\":2,\"method\":\"Page.navigate\",\"params\":{\"url\":" + json_quoted(argv[4]) + "}}";
        if (!send_all(fd, text_frame(navigate))) return fail("navigate failed");
        // The load event may come before or after the reply.
        bool answered = false, loaded = false;
        while (!(answered && loaded)) {
            if (!read_message(fd, buffer, reply)) return fail("no load event");
            answered |= reply.find("\"id\":2,") != std::string::npos || reply.find("\"id\":2}") != std::string::npos;
            loaded |= reply.find("\"Page.loadEventFired\"") != std::string::npos;
        }
    } else {
        return fail("unknown mode");
    }
    std::fwrite(reply.data(), 1, reply.size(), stdout);
    std::fputc('\n', stdout);
    ::close(fd);
    return 0;
}
