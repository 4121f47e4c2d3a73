#pragma once
// A headless Chromium on a loopback port of its choosing, with a throw-away
// profile and home, and the fixture web site (tests/fixtures/web) it is pointed
// at. Both are meant to be shared by a whole suite.
#include <cstdint>
#include <filesystem>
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
    // Starts the browser on about:blank and waits for its DevTools port (the
    // given one, else one of its choosing); port() stays 0 when it did not
    // come up within 30 s. `extra_flags` come after the usual ones.
    explicit HeadlessChromium(const std::vector<std::string>& extra_flags = {}) : HeadlessChromium(0, extra_flags) {}
    explicit HeadlessChromium(uint16_t port, const std::vector<std::string>& extra_flags = {});
    ~HeadlessChromium();  // kills it and removes its profile
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    uint16_t port() const { return port_; }

private:
    std::unique_ptr<TempDir> profile_;
    std::unique_ptr<Subprocess> process_;
    uint16_t port_ = 0;
};

// tests/fixtures/web on two loopback ports: the second one is another origin,
// which the pages reach through the text __CROSS_ORIGIN__ in them (the same
// site, 127.0.0.1), or __CROSS_SITE__ (another site, as localhost). The path
// /never-loads answers with the start of a page and then holds the connection,
// so that page never finishes loading; /ping answers at once and never ends
// its body; /status/<NNN> answers a small page with that HTTP status;
// /slow/<ms> answers that many milliseconds late. Any path takes a WebSocket. A page asked for with "oac=1" in its query asks for an
// agent cluster of its own origin (Origin-Agent-Cluster), which the browser
// runs in a process of its own even inside a page of the same site.
class FixtureSite {
public:
    FixtureSite();
    std::string url(const std::string& page) const;  // http://127.0.0.1:<port>/<page>
    std::string cross_origin() const;                // http://127.0.0.1:<other port>
    std::string cross_site() const;                  // http://localhost:<other port>
    // "METHOD target" of every request the main origin received so far, in order.
    std::vector<std::string> requests() const;
    // Their heads (request line and header lines).
    std::vector<std::string> request_heads() const;
    // Their bodies ("" for none).
    std::vector<std::string> request_bodies() const;
    // "<path> <text>" of every WebSocket message a page sent to the main origin.
    std::vector<std::string> socket_messages() const;

private:
    std::unique_ptr<LoopbackServer> other_;
    std::unique_ptr<LoopbackServer> main_;
};

// Serves the files of tests/fixtures/web on 127.0.0.1 (one origin only).
std::unique_ptr<LoopbackServer> web_fixture_server();

}  // namespace tovak::test
