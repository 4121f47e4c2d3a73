#pragma once
// One line out and one line back over TCP to a service of this machine on the
// IPv4 loopback address (127.0.0.1): the request form of the program's own
// background helpers.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tovak::line {

struct Limits {
    std::chrono::milliseconds connect{500};
    std::chrono::milliseconds reply{2000};  // from the request's send to the reply's end
};

// Sends `request` followed by a line feed and returns the first line of the
// answer without its line feed (at most `max_reply` bytes). Throws tovak::Error
// when the connection fails, the time passes, or the peer closes without a
// whole line.
std::string exchange(uint16_t port, std::string_view request, const Limits& limits, size_t max_reply = 1 << 20);

// The same in two steps, so that other work can be done while the peer
// answers: the constructor connects and sends (throwing as exchange does), and
// reply() waits for the answer within what is left of the reply limit.
class Exchange {
public:
    Exchange(uint16_t port, std::string_view request, const Limits& limits, size_t max_reply = 1 << 20);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    std::string reply();

private:
    struct Io;
    std::unique_ptr<Io> io_;
};

}  // namespace tovak::line
