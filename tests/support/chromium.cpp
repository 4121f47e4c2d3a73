#include "chromium.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "paths.h"
#include "text.h"

namespace tovak::test {

namespace fs = std::filesystem;

const std::vector<std::string>& chromium_quiet_flags() {
    static const std::vector<std::string> flags{"--disable-gpu",
                                                "--disable-quic",
                                                "--no-first-run",
                                                "--disable-background-networking",
                                                "--disable-component-update",
                                                "--disable-sync"};
    return flags;
}

bool chromium_installed() { return fs::exists(kChromium); }

namespace {

// Whether the browser's DevTools endpoint describes itself. Read until the
// description is there: the browser keeps the connection open afterwards.
bool describes_itself(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET /json/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buf[4096];
            while (reply.find("webSocketDebuggerUrl") == std::string::npos) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                reply.append(buf, static_cast<size_t>(n));
            }
        }
    }
    ::close(fd);
    return reply.find("webSocketDebuggerUrl") != std::string::npos;
}

}  // namespace

HeadlessChromium::HeadlessChromium(uint16_t port, const std::vector<std::string>& extra_flags) {
    if (!chromium_installed()) return;
    profile_ = std::make_unique<TempDir>();
    std::vector<std::string> argv{kChromium, "--headless", "--no-sandbox", "--remote-debugging-port=" + std::to_string(port),
                                  "--user-data-dir=" + (profile_->path() / "profile").string()};
    const auto& quiet = chromium_quiet_flags();
    argv.insert(argv.end(), quiet.begin(), quiet.end());
    argv.insert(argv.end(), extra_flags.begin(), extra_flags.end());
    argv.push_back("about:blank");
    // Its own home, so nothing of the real profile is read or written.
    const std::string home = (profile_->path() / "home").string();
    process_ = std::make_unique<Subprocess>(
        argv, EnvOverrides{{"HOME", home}, {"XDG_CONFIG_HOME", home}, {"XDG_CACHE_HOME", home}});
    // A port of its choosing is written to DevToolsActivePort; a given one is not.
    const fs::path active = profile_->path() / "profile" / "DevToolsActivePort";
    for (int i = 0; i < 300 && port_ == 0; ++i) {
        if (port != 0) {
            if (describes_itself(port)) port_ = port;
        } else {
            const auto lines = split_lines(read_file(active));
            if (!lines.empty() && !lines[0].empty()) port_ = static_cast<uint16_t>(std::stoi(lines[0]));
        }
        if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

HeadlessChromium::~HeadlessChromium() {
    if (process_) {
        process_->kill(SIGKILL);
        process_->wait(std::chrono::seconds(10));
    }
    process_.reset();
    profile_.reset();
}

namespace {

const char* const kNeverLoads =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Never Loads</title></head><body><p>Still coming";

void replace_all(std::string& body, const std::string& mark, const std::string& text) {
    for (size_t at = body.find(mark); at != std::string::npos; at = body.find(mark, at + text.size())) {
        body.replace(at, mark.size(), text);
    }
}

// `other_port`: the port of the other origin the page's marks name; 0, none.
HttpReply fixture_reply(const std::string& target, uint16_t other_port) {
    if (target == "/never-loads") return HttpReply{200, kNeverLoads, "text/html; charset=utf-8", true};
    const std::string path = target.substr(0, target.find_first_of("?#"));
    if (path == "/ping") return HttpReply{200, "ok", "text/plain", true};
    if (path.starts_with("/status/") && path.size() == 11) {
        const int status = std::atoi(path.c_str() + 8);
        if (status >= 200 && status < 600) {
            return HttpReply{status, "<!doctype html><title>Status " + path.substr(8) + "</title><p>A page all the same",
                             "text/html; charset=utf-8"};
        }
    }
    // /slow/<ms>: a small answer that comes that late.
    if (path.starts_with("/slow/")) {
        return HttpReply{200, "slow", "text/plain", false, {}, std::chrono::milliseconds(std::atoi(path.c_str() + 6))};
    }
    const fs::path file = source_dir() / "tests/fixtures/web" / fs::path(path).filename();
    if (path.find("..") != std::string::npos || !fs::is_regular_file(file)) return HttpReply{404, "missing"};
    std::string body = read_file(file);
    const std::string port = other_port != 0 ? ":" + std::to_string(other_port) : std::string();
    replace_all(body, "__CROSS_ORIGIN__", other_port != 0 ? "http://127.0.0.1" + port : "");
    replace_all(body, "__CROSS_SITE__", other_port != 0 ? "http://localhost" + port : "");
    // Scripts for workers must say what they are; a page named *.euc-kr.html
    // is in that legacy encoding (its forms send their fields in it).
    const std::string name = file.filename().string();
    const char* type = name.ends_with(".js")            ? "text/javascript; charset=utf-8"
                       : name.ends_with(".json")        ? "application/json"
                       : name.ends_with(".euc-kr.html") ? "text/html; charset=euc-kr"
                                                        : "text/html; charset=utf-8";
    HttpReply reply{200, body, type};
    const std::string query = target.substr(std::min(target.size(), path.size()));
    if (query.find("oac=1") != std::string::npos) reply.headers.emplace_back("Origin-Agent-Cluster", "?1");
    return reply;
}

}  // namespace

FixtureSite::FixtureSite() {
    other_ = std::make_unique<LoopbackServer>(
        [](const std::string&, const std::string& target) { return fixture_reply(target, 0); });
    const uint16_t other = other_->port();
    main_ = std::make_unique<LoopbackServer>(
        [other](const std::string&, const std::string& target) { return fixture_reply(target, other); });
    main_->take_websockets();
}

std::string FixtureSite::url(const std::string& page) const {
    return "http://127.0.0.1:" + std::to_string(main_->port()) + "/" + page;
}

std::unique_ptr<LoopbackServer> web_fixture_server() {
    return std::make_unique<LoopbackServer>(
        [](const std::string&, const std::string& target) { return fixture_reply(target, 0); });
}

std::vector<std::string> FixtureSite::requests() const { return main_->requests(); }
std::vector<std::string> FixtureSite::request_heads() const { return main_->request_heads(); }
std::vector<std::string> FixtureSite::request_bodies() const { return main_->request_bodies(); }
std::vector<std::string> FixtureSite::socket_messages() const { return main_->socket_messages(); }

std::string FixtureSite::cross_origin() const { return "http://127.0.0.1:" + std::to_string(other_->port()); }
std::string FixtureSite::cross_site() const { return "http://localhost:" + std::to_string(other_->port()); }

}  // namespace tovak::test
