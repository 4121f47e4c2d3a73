#pragma once
// A headless Chromium (/usr/bin/chromium) on loopback for tests: a fresh
// profile and home, flags that keep it off the network, its DevTools port
// read from the profile. Killed on destruction.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "isolated_env.h"
#include "loopback_server.h"
#include "process.h"

namespace tovak::test {

inline constexpr const char* kChromium = "/usr/bin/chromium";

// Flags that keep the browser off the network and quiet in a container.
const std::vector<std::string>& chromium_quiet_flags();

bool chromium_installed();

class HeadlessChromium {
public:
    // Starts the browser on about:blank; port() is 0 when it never reported one.
    HeadlessChromium();
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    uint16_t port() const { return port_; }

private:
    TempDir profile_;
    std::unique_ptr<Subprocess> process_;
    uint16_t port_ = 0;
};

// Serves the files of tests/fixtures/web on 127.0.0.1.
std::unique_ptr<LoopbackServer> web_fixture_server();

}  // namespace tovak::test
