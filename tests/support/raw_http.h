#pragma once
// HTTP exchanges with a server on 127.0.0.1 in raw bytes, for tests that check
// what exactly a server sends (heads, refusals, closed connections).
#include <cstdint>
#include <string>

namespace tovak::test {

// A connected socket to 127.0.0.1:`port` (20 s receive limit), or -1.
int connect_loopback(uint16_t port);
// Sends `request` on a fresh connection; everything the server sends until it
// closes (at most 20 s of silence). Empty when nothing listens.
std::string raw_exchange(uint16_t port, const std::string& request);
// A GET of `target` with "Host: 127.0.0.1".
std::string raw_get(uint16_t port, const std::string& target);
// What follows the head of a raw answer; empty without a head.
std::string body_of(const std::string& raw);

}  // namespace tovak::test
