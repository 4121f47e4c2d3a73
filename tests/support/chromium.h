#pragma once
// A real headless Chromium for tests, on loopback with a fresh profile and home,
// and the fixture pages of tests/fixtures/web served on 127.0.0.1.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "isolated_env.h"
#include "loopback_server.h"
#include "process.h"

namespace tovak::test {

inline const char* const kChromium = "/usr/bin/chromium";

bool chromium_installed();
// Flags that keep the browser off the network and quiet in a container.
const std::vector<std::string>& quiet_chromium_flags();

// Started headless with --remote-debugging-port=0; port() is what it reported
// (0 when it did not come up). Killed on destruction.
class HeadlessChromium {
public:
    HeadlessChromium();
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;
    uint16_t port() const { return port_; }

private:
    std::unique_ptr<TempDir> profile_;
    std::unique_ptr<Subprocess> process_;
    uint16_t port_ = 0;
};

// Serves the files of tests/fixtures/web by name.
std::unique_ptr<LoopbackServer> fixture_web_server();

// Ends a browser that tovak started detached (its own process group).
void stop_browser_group(pid_t pid);

}  // namespace tovak::test
