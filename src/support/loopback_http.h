#pragma once
// Plain HTTP/1.1 to a service on this machine's IPv4 loopback address
// (127.0.0.1), such as a browser's DevTools endpoint. No proxy, no TLS.
#include <chrono>
#include <cstdint>
#include <string>

namespace tovak::http {

// True when a TCP connection to 127.0.0.1:port opens within `limit`; the
// connection is closed at once without sending anything.
bool probe_loopback(uint16_t port, std::chrono::milliseconds limit);

struct LoopbackLimits {
    std::chrono::milliseconds connect{500};
    std::chrono::milliseconds read{4000};
};

// Sends `method` `target` (path and query) without a body and returns the reply
// body. Throws tovak::Error for a connection or read failure, a time-out, or a
// status of 400 or more ("HTTP status 405 Method Not Allowed").
std::string loopback_request(const std::string& method, uint16_t port, const std::string& target,
                             const LoopbackLimits& limits = {});

}  // namespace tovak::http
