// The least a DevTools client can do for each web command, as a yardstick for
// them: connect to the tab's WebSocket, upgrade, send the commands the web
// command sends and read their replies. Plain POSIX sockets, no library, one
// process per command.
//
//   cdp_floor eval PORT TARGET_ID EXPRESSION     Runtime.evaluate by value
//   cdp_floor navigate PORT TARGET_ID URL        Page.enable, Page.navigate, wait for
//                                                DOMContentLoaded, read url and title
//   cdp_floor click PORT TARGET_ID SELECTOR      locate (scroll into view, centre), then
//                                                mouse moved, pressed and released there
//   cdp_floor type PORT TARGET_ID SELECTOR TEXT  locate, press and release on it, empty the
//                                                focused input, Input.insertText
//   cdp_floor hold PORT TARGET_ID                Page.enable, then stays connected until the
//                                                browser closes the connection: the session a
//                                                page keeps attached (our dialog keeper, a
//                                                daemon's), without which each client that
//                                                connects starts the page's DevTools agent anew
// Prints the last reply and exits 0; 1 on any failure. With CDP_FLOOR_STEPS=1
// each command's round trip is written to standard error in milliseconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cctype>
#include <cstdint>
#include <cstdlib>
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

bool is_reply(const std::string& message, int id) {
    const std::string tag = "\"id\":" + std::to_string(id);
    const size_t at = message.find(tag);
    if (at == std::string::npos) return false;
    const char after = at + tag.size() < message.size() ? message[at + tag.size()] : '\0';
    return after == ',' || after == '}';
}

struct Client {
    int fd = -1;
    std::string buffer;
    int next_id = 1;
    bool steps = false;

    // Sends one command and returns the message that answers it (by its id).
    bool call(const std::string& method, const std::string& params, std::string& reply) {
        const auto start = std::chrono::steady_clock::now();
        const int id = next_id++;
        const std::string command =
            "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params + "}";
        if (!send_all(fd, text_frame(command))) return false;
        while (read_message(fd, buffer, reply)) {
            if (is_reply(reply, id)) {
                if (steps) {
                    const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
                    std::fprintf(stderr, "%-28s %7.2f ms\n", method.c_str(), ms.count());
                }
                return reply.find("\"error\":") == std::string::npos;
            }
        }
        return false;
    }

    bool evaluate(const std::string& expression, std::string& reply) {
        return call("Runtime.evaluate",
                    "{\"expression\":" + json_quoted(expression) + ",\"returnByValue\":true,\"awaitPromise\":true}",
                    reply);
    }

    bool mouse(const char* type, const std::string& x, const std::string& y, const char* extra, std::string& reply) {
        return call("Input.dispatchMouseEvent",
                    std::string("{\"type\":\"") + type + "\",\"x\":" + x + ",\"y\":" + y + extra + "}", reply);
    }
};

// The number after `"key":` in a reply, as written.
std::string number_after(const std::string& reply, const std::string& key) {
    const size_t at = reply.find("\"" + key + "\":");
    if (at == std::string::npos) return "";
    size_t begin = at + key.size() + 3, end = begin;
    while (end < reply.size() && (std::isdigit(static_cast<unsigned char>(reply[end])) || reply[end] == '.' ||
                                  reply[end] == '-' || reply[end] == 'e'))
        ++end;
    return reply.substr(begin, end - begin);
}

// The element's centre after scrolling it into view, as "cx" and "cy".
bool locate(Client& c, const std::string& selector, std::string& cx, std::string& cy) {
    std::string reply;
    const std::string script = "(() => { const el = document.querySelector(" + json_quoted(selector) +
                               "); if (!el) return null; el.scrollIntoView({block: 'center', inline: 'center'}); "
                               "const r = el.getBoundingClientRect(); "
                               "return {cx: r.left + r.width / 2, cy: r.top + r.height / 2}; })()";
    if (!c.evaluate(script, reply)) return false;
    cx = number_after(reply, "cx");
    cy = number_after(reply, "cy");
    return !cx.empty() && !cy.empty();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc < (mode == "hold" ? 4 : 5)) return fail("usage: cdp_floor eval|navigate|click|type|hold PORT TARGET_ID [TEXT [TEXT]]");
    Client c;
    c.steps = std::getenv("CDP_FLOOR_STEPS") != nullptr;
    std::string reply;
    c.fd = connect_tab(static_cast<uint16_t>(std::atoi(argv[2])), argv[3], c.buffer);
    if (c.fd < 0) return fail("connect or upgrade failed");
    if (mode == "hold") {
        if (!c.call("Page.enable", "{}", reply)) return fail("Page.enable failed");
        while (read_message(c.fd, c.buffer, reply)) {
        }
        return 0;
    }
    if (mode == "eval") {
        if (!c.evaluate(argv[4], reply)) return fail("evaluate failed");
    } else if (mode == "navigate") {
        if (!c.call("Page.enable", "{}", reply)) return fail("Page.enable failed");
        const int id = c.next_id++;
        const std::string navigate = "{\"id\":" + std::to_string(id) +
                                     ",\"method\":\"Page.navigate\",\"params\":{\"url\":" + json_quoted(argv[4]) + "}}";
        if (!send_all(c.fd, text_frame(navigate))) return fail("navigate failed");
        // The document is ready once its DOM is built; that event may come
        // before or after the navigation's reply.
        bool answered = false, ready = false;
        while (!(answered && ready)) {
            if (!read_message(c.fd, c.buffer, reply)) return fail("no DOMContentLoaded");
            answered |= is_reply(reply, id);
            ready |= reply.find("\"Page.domContentEventFired\"") != std::string::npos;
        }
        if (!c.evaluate("({url: location.href, title: document.title})", reply)) return fail("read page failed");
    } else if (mode == "click") {
        std::string cx, cy;
        if (!locate(c, argv[4], cx, cy)) return fail("element not found");
        if (!c.mouse("mouseMoved", cx, cy, "", reply) ||
            !c.mouse("mousePressed", cx, cy, ",\"button\":\"left\",\"buttons\":1,\"clickCount\":1", reply) ||
            !c.mouse("mouseReleased", cx, cy, ",\"button\":\"left\",\"buttons\":0,\"clickCount\":1", reply))
            return fail("click failed");
    } else if (mode == "type") {
        if (argc != 6) return fail("usage: cdp_floor type PORT TARGET_ID SELECTOR TEXT");
        std::string cx, cy;
        if (!locate(c, argv[4], cx, cy)) return fail("element not found");
        if (!c.mouse("mousePressed", cx, cy, ",\"button\":\"left\",\"clickCount\":1", reply) ||
            !c.mouse("mouseReleased", cx, cy, ",\"button\":\"left\",\"clickCount\":1", reply))
            return fail("click failed");
        if (!c.evaluate("(() => { const el = document.activeElement; if (el && 'value' in el) { el.value = ''; "
                        "el.dispatchEvent(new Event('input', {bubbles: true})); } })()",
                        reply))
            return fail("clear failed");
        if (!c.call("Input.insertText", "{\"text\":" + json_quoted(argv[5]) + "}", reply)) return fail("insert failed");
    } else {
        return fail("unknown mode");
    }
    std::fwrite(reply.data(), 1, reply.size(), stdout);
    std::fputc('\n', stdout);
    ::close(c.fd);
    return 0;
}
