#pragma once
// One line out and one line back over TCP to a service of this machine on the
// IPv4 loopback address (127.0.0.1): the request form of the program's own
// background helpers.
#include <chrono>
#include <cstdint>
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

}  // namespace tovak::line
