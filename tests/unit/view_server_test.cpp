// The viewer's token, documents and its HTTP/WebSocket front, served on
// loopback from a scripted frame source and a recording desktop.
#include <gtest/gtest.h>

#include <utility>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cerrno>
#include <cstdlib>
#include <regex>
#include <thread>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "core/view/frame.h"
#include "core/view/open.h"
#include "core/view/server.h"
#include "core/view/viewer.h"
#include "error_text.h"
#include "loopback_server.h"
#include "raw_http.h"

namespace tovak::view {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using test::body_of;
using test::raw_exchange;
using test::raw_get;

TEST(ViewToken, GeneratedTokensAreFreshHex) {
    std::string a = generate_access_token(), b = generate_access_token();
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{24}"))) << a;
    EXPECT_NE(a, b);
    EXPECT_EQ(effective_token(std::string("abc"), true), std::nullopt);
    EXPECT_EQ(effective_token(std::string("abc"), false), "abc");
    EXPECT_EQ(effective_token(std::string(""), false)->size(), 24u);
    EXPECT_EQ(effective_token(std::nullopt, false)->size(), 24u);
}

TEST(ViewToken, OnlyTokensThatReadTheSameInAnAddressAreTaken) {
    // The page percent-encodes the token and the server compares it undecoded.
    for (const char* ok : {"abc", "A-b.c_d~9"}) EXPECT_EQ(effective_token(std::string(ok), false), ok);
    for (const char* bad : {"a b", "a&b", "a+b", "caf\xC3\xA9", "a%41", "a#b", "a/b", "a?b"}) {
        EXPECT_EQ(test::error_of([&] { effective_token(std::string(bad), false); }),
                  "Invalid --token: use only ASCII letters, digits and '-', '.', '_', '~'")
            << bad;
        EXPECT_EQ(effective_token(std::string(bad), true), std::nullopt) << bad;  // ignored with --no-auth
    }
}

TEST(ViewUpgrade, OriginMustNameTheHostAndWithoutTokenTheHostMustBeOurs) {
    struct Case {
        std::optional<std::string> origin, host;
        bool has_token;
        bool allowed;
    } cases[] = {
        {std::nullopt, "127.0.0.1:18900", true, true},  // not a browser
        {"http://127.0.0.1:18900", "127.0.0.1:18900", true, true},
        {"http://LOCALHOST:18900", "localhost:18900", false, true},
        {"http://[::1]:18900", "[::1]:18900", false, true},
        {"http://10.1.2.3", "10.1.2.3:80", false, true},
        {"https://viewer.example", "viewer.example:443", true, true},
        {"http://evil.example", "127.0.0.1:18900", true, false},
        {"http://127.0.0.1:9999", "127.0.0.1:18900", true, false},
        {"null", "127.0.0.1:18900", true, false},
        {"file://", "127.0.0.1:18900", false, false},
        {"http://127.0.0.1:18900", std::nullopt, true, false},
        // DNS rebinding: the attacker's name resolves to us; the origin matches the host
        {"http://evil.example:18900", "evil.example:18900", false, false},
        {std::nullopt, "evil.example:18900", false, false},
        {std::nullopt, std::nullopt, false, false},
        {"http://mybox:18900", "mybox:18900", false, true},  // the bind text itself
        {"http://mybox:18900", "mybox:18900", true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(upgrade_allowed(c.origin, c.host, c.has_token, "mybox"), c.allowed)
            << c.origin.value_or("-") << " " << c.host.value_or("-") << " " << c.has_token;
}

TEST(ViewToken, ComparisonAndQueryParameter) {
    EXPECT_TRUE(tokens_equal("def", "def"));
    EXPECT_FALSE(tokens_equal("def", "de"));
    EXPECT_FALSE(tokens_equal("de", "def"));
    EXPECT_FALSE(tokens_equal("", "x"));
    EXPECT_FALSE(tokens_equal("abd", "abc"));

    struct Case {
        const char* target;
        std::optional<std::string> token;
    } cases[] = {
        {"/", std::nullopt},           {"/?token=abc", "abc"},          {"/?token=abc&token=def", "abc"},
        {"/?x&token=", ""},            {"/?TOKEN=abc", std::nullopt},   {"/?token=%41", "%41"},
        {"/?a=1&token=x=y", "x=y"},    {"/ws?token", std::nullopt},     {"/x?y?token=1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(query_token_param(c.target), c.token) << c.target;
}

TEST(ViewDocuments, StartupDocumentAndClamps) {
    EXPECT_EQ(clamp_fps(0), 2);
    EXPECT_EQ(clamp_fps(200), 30);
    EXPECT_EQ(clamp_quality(0), 15);
    EXPECT_EQ(clamp_quality(100), 95);
    EXPECT_EQ(scale_percent_from(0.1f), 25);
    EXPECT_EQ(scale_percent_from(3.0f), 100);
    EXPECT_EQ(scale_percent_from(0.333f), 33);
    EXPECT_EQ(scale_percent_from(NAN), 25);

    ViewerSharedState state;
    state.settings.scale_percent = 33;
    Json doc = startup_document("0.0.0.0", 18900, state, std::nullopt);
    EXPECT_EQ(doc, (Json{{"ok", true}, {"listening", "0.0.0.0:18900"}, {"url", "http://127.0.0.1:18900/"},
                         {"token", nullptr}, {"fps", 15}, {"quality", 50}, {"scale", 0.33}}));
    EXPECT_EQ(viewer_address("localhost", 1, std::string("t0k")), "http://localhost:1/?token=t0k");
}

TEST(ViewOpen, SshArgumentsAndRemoteCommand) {
    EXPECT_EQ(ssh_destination("host", std::string("  ")), "host");
    EXPECT_EQ(ssh_destination("host", std::string(" me ")), "me@host");
    EXPECT_EQ(ssh_destination("host", std::nullopt), "host");
    EXPECT_EQ(remote_serve_command(18900, 200, 50, 0.5f, "abc123"),
              "PATH=\"$HOME/.tovak/bin:$PATH\" tovak view serve --bind 127.0.0.1 --port 18900 --fps 200 "
              "--quality 50 --scale 0.50 --token abc123");
    // a token the remote shell would otherwise interpret stays one word
    std::string quoted = remote_serve_command(1, 1, 1, 0.75f, "a b;$(x)'");
    std::string tail = " --scale 0.75 --token 'a b;$(x)'\\'''";
    EXPECT_EQ(quoted.substr(quoted.size() - tail.size()), tail) << quoted;
    EXPECT_EQ(ssh_tunnel_args("me@h", 2222, 18901, 18900, "CMD"),
              (std::vector<std::string>{"-o", "ExitOnForwardFailure=yes", "-o", "StrictHostKeyChecking=accept-new",
                                        "-p", "2222", "-L", "127.0.0.1:18901:127.0.0.1:18900", "me@h", "CMD"}));
    EXPECT_EQ(ssh_tunnel_args("h", std::nullopt, 1, 2, "C")[4], "-L");
    EXPECT_EQ(app_window_args("http://x/", "P")[0], "--app=http://x/");
}

TEST(ViewOpen, DirectUrlOpensNothingWithNoOpen) {
    Json r = open_remote_viewer("  https://example.test/v  ", std::nullopt, std::nullopt, 18900, 18900, 15, 50,
                                0.75f, false, std::nullopt, true);
    EXPECT_EQ(r, (Json{{"mode", "direct_url"}, {"url", "https://example.test/v"}, {"app_window", nullptr}}));
    EXPECT_EQ(test::error_of([] {
                  open_remote_viewer("-oProxyCommand=x", std::nullopt, std::nullopt, 1, 1, 15, 50, 0.75f, false,
                                     std::nullopt, true);
              }),
              "Invalid SSH destination '-oProxyCommand=x'");
}

class SharedRecordingInput : public DesktopInput {
public:
    std::mutex mu;
    std::vector<std::string> calls;
    void add(std::string s) {
        std::lock_guard lock(mu);
        calls.push_back(std::move(s));
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mu);
        return calls;
    }
    void type_text(const std::string& t) override { add("text " + t); }
    void mouse_scroll(int32_t, bool, std::optional<int32_t>, std::optional<int32_t>) override { add("wheel"); }
    void key_down(const std::string& n) override { add("key_down " + n); }
    void key_up(const std::string& n) override { add("key_up " + n); }
    void mouse_move(int32_t x, int32_t y) override { add("move " + std::to_string(x) + " " + std::to_string(y)); }
    void mouse_down(const std::string& b, std::optional<int32_t> x, std::optional<int32_t> y) override {
        add("down " + b + " " + std::to_string(x.value_or(-1)) + " " + std::to_string(y.value_or(-1)));
    }
    void mouse_up(const std::string& b, std::optional<int32_t>, std::optional<int32_t>) override { add("up " + b); }
    std::string clipboard_get() override { return "clip"; }
    void clipboard_set(const std::string& t) override { add("clipboard_set " + t); }
};

class ViewServer : public ::testing::Test {
protected:
    void SetUp() override { start(std::string(kToken)); }

    void start(std::optional<std::string> token) {
        state = std::make_shared<ViewerSharedState>();
        win32::ScreenCapture cap;
        cap.width = 40;
        cap.height = 30;
        cap.pixels.assign(40 * 30 * 4, 128);
        source = [cap](win32::ScreenCapture& out) { out = cap; };
        listener = std::make_unique<ViewerListener>("127.0.0.1", 0);
        if (max_connections) listener->set_max_connections(max_connections);
        port = listener->port();
        frames = std::thread([this] { desktop_frame_thread(source, *state); });
        server = std::thread([this, token] {
            listener->serve(state, token, desktop_handlers(state, input, [] { return int64_t(2); }));
        });
        // The frame thread takes the first frame at once.
        for (int i = 0; i < 400; ++i) {
            {
                std::lock_guard lock(state->frame_mutex);
                if (state->frame_slot.seq >= 1) break;
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    void TearDown() override {
        request_stop(*state);
        listener->stop();
        if (server.joinable()) server.join();
        frames.join();
        // sessions notice `stopping` within a few milliseconds
        for (int i = 0; i < 200 && state->client_count.load() != 0; ++i) std::this_thread::sleep_for(5ms);
        EXPECT_EQ(state->client_count.load(), 0u);
        std::this_thread::sleep_for(20ms);
    }

    static constexpr const char* kToken = "s3cr3tT0ken";
    std::shared_ptr<ViewerSharedState> state;
    FrameSource source;
    std::shared_ptr<SharedRecordingInput> input = std::make_shared<SharedRecordingInput>();
    std::unique_ptr<ViewerListener> listener;
    size_t max_connections = 0;  // 0: the listener's own limit
    uint16_t port = 0;
    std::thread frames, server;
};

TEST_F(ViewServer, PageNeedsTheTokenAndHealthDoesNot) {
    std::string page = raw_get(port, std::string("/?token=") + kToken);
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ", 0), 0u);
    EXPECT_NE(page.find("Cache-Control: no-store\r\nConnection: close\r\n\r\n<!doctype html>"), std::string::npos);
    EXPECT_EQ(body_of(page), viewer_page_html());
    EXPECT_NE(raw_get(port, std::string("/favicon.ico?token=") + kToken).find("200 OK"), std::string::npos);

    for (std::string bad : {"/", "/?token=", "/?TOKEN=s3cr3tT0ken", "/?token=x&token=s3cr3tT0ken", "/?token=s3cr3tT0ke"}) {
        std::string r = raw_get(port, bad);
        EXPECT_EQ(r.rfind("HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain; charset=utf-8\r\n", 0), 0u) << bad;
        EXPECT_EQ(body_of(r), "Unauthorized: valid ?token= query required") << bad;
    }
    // an unparsable request line counts as "/"
    EXPECT_NE(raw_exchange(port, "garbage\r\n\r\n").find("401 Unauthorized"), std::string::npos);

    for (std::string health : {"/health", "/healthz", "/health?x=1"}) {
        std::string r = raw_get(port, health);
        EXPECT_NE(r.find("Content-Type: application/json; charset=utf-8"), std::string::npos) << health;
        Json doc = Json::parse(body_of(r));
        EXPECT_EQ(doc["ok"], true);
        EXPECT_EQ(doc["width"], 40);
        EXPECT_EQ(doc["height"], 30);
        EXPECT_EQ(doc["active_displays"], 2);
        EXPECT_EQ(doc["clients"], 0);
        EXPECT_EQ(doc["scale"], 0.75);
        EXPECT_GE(doc["seq"].get<int>(), 1);
    }
}

using Ws = websocket::stream<tcp::socket>;

std::unique_ptr<Ws> open_ws(asio::io_context& ioc, uint16_t port, const std::string& target) {
    auto ws = std::make_unique<Ws>(ioc);
    ws->next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    ws->handshake("127.0.0.1", target);
    return ws;
}

// The next text message, skipping frames.
Json next_text(Ws& ws) {
    for (int i = 0; i < 200; ++i) {
        beast::flat_buffer buf;
        ws.read(buf);
        if (ws.got_text()) return Json::parse(beast::buffers_to_string(buf.data()));
    }
    return nullptr;
}

TEST_F(ViewServer, WebSocketStreamsFramesAndTakesInput) {
    asio::io_context ioc;
    auto ws = open_ws(ioc, port, std::string("/ws?token=") + kToken);
    beast::flat_buffer buf;
    ws->read(buf);
    ASSERT_TRUE(ws->got_binary());
    std::string frame = beast::buffers_to_string(buf.data());
    ASSERT_GT(frame.size(), 10u);
    EXPECT_EQ(frame.substr(0, 8), std::string("\0\0\0\x28\0\0\0\x1e", 8));
    EXPECT_EQ(frame.substr(8, 2), "\xFF\xD8");

    ws->text(true);
    ws->write(asio::buffer(std::string(R"({"type":"mouse_down","x":7,"y":9,"button":"right"})")));
    ws->write(asio::buffer(std::string(R"({"type":"key_down","key":"q","code":"KeyQ"})")));
    ws->write(asio::buffer(std::string(R"({"type":"ping","t":42})")));
    EXPECT_EQ(next_text(*ws), (Json{{"type", "pong"}, {"t", 42}}));
    EXPECT_EQ(input->snapshot(), (std::vector<std::string>{"down right 7 9", "key_down q"}));
    ws->write(asio::buffer(std::string(R"({"type":"clipboard_get"})")));
    EXPECT_EQ(next_text(*ws), (Json{{"type", "clipboard"}, {"text", "clip"}}));

    Json health = Json::parse(body_of(raw_get(port, "/health")));
    EXPECT_EQ(health["clients"], 1);

    // a second client gets the current frame at once
    auto ws2 = open_ws(ioc, port, std::string("/ws?token=") + kToken);
    beast::flat_buffer buf2;
    ws2->read(buf2);
    EXPECT_TRUE(ws2->got_binary());
    ws2->close(websocket::close_code::normal);
    ws->close(websocket::close_code::normal);
    for (int i = 0; i < 200 && state->client_count.load() != 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(state->client_count.load(), 0u);
}

// Stopped, the server lets go of everything at once: the listening socket, a
// viewer's session and a connection that never sent its request, well before
// that connection's own time limit.
TEST_F(ViewServer, StoppingEndsTheListenerAndEveryConnectionAtOnce) {
    asio::io_context ioc;
    auto ws = open_ws(ioc, port, std::string("/ws?token=") + kToken);
    beast::flat_buffer buf;
    ws->read(buf);
    ASSERT_TRUE(ws->got_binary());
    const int idle = test::connect_loopback(port);
    ASSERT_GE(idle, 0);
    // Connections are accepted in turn: once this is answered, the idle one is in.
    ASSERT_FALSE(raw_get(port, "/health").empty());

    const auto start = std::chrono::steady_clock::now();
    listener->stop();
    server.join();
    request_stop(*state);
    EXPECT_TRUE(listener->end_connections(start + 2s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(state->client_count.load(), 0u);
    EXPECT_EQ(test::connect_loopback(port), -1) << "the port still listens";
    char c;
    EXPECT_LE(::recv(idle, &c, 1, 0), 0) << "the idle connection stays open";
    ::close(idle);
    boost::system::error_code ec;
    for (int i = 0; i < 100 && !ec; ++i) ws->read(buf, ec);
    EXPECT_TRUE(ec) << "the viewer's session stays open";
}

// A stop that comes before serving starts ends serve() at once.
TEST(ViewListener, StopBeforeServeReturnsAtOnce) {
    ViewerListener listener("127.0.0.1", 0);
    listener.stop();
    auto state = std::make_shared<ViewerSharedState>();
    const auto start = std::chrono::steady_clock::now();
    listener.serve(state, std::nullopt, {});
    EXPECT_TRUE(listener.end_connections(start + 1s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(ViewServer, WebSocketWithoutTheRightTokenIsRefused) {
    for (std::string target : {"/ws", "/ws?token=wrong", "/wsx?token=S3CR3TT0KEN"}) {
        std::string r = raw_exchange(port, "GET " + target +
                                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                               "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                               "Sec-WebSocket-Version: 13\r\n\r\n");
        EXPECT_EQ(r, "HTTP/1.1 401 Unauthorized\r\n\r\nUnauthorized") << target;
    }
    EXPECT_EQ(state->client_count.load(), 0u);
}

// The status line of the reply, without waiting for the server to close.
std::string status_line(uint16_t port, const std::string& request) {
    asio::io_context ioc;
    tcp::socket s(ioc);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(s, asio::buffer(request));
    std::string out;
    boost::system::error_code ec;
    asio::read_until(s, asio::dynamic_buffer(out), "\r\n", ec);
    return out.substr(0, out.find("\r\n"));
}

std::string upgrade_request(const std::string& target, const std::string& extra_headers) {
    return "GET " + target + " HTTP/1.1\r\n" + extra_headers +
           "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n\r\n";
}

TEST_F(ViewServer, PagesOfOtherSitesCannotOpenTheWebSocket) {
    const std::string target = std::string("/ws?token=") + kToken;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    EXPECT_EQ(raw_exchange(port, upgrade_request(target, host + "Origin: http://evil.example\r\n")),
              "HTTP/1.1 403 Forbidden\r\n\r\nForbidden");
    EXPECT_EQ(status_line(port, upgrade_request(target, host + "Origin: http://127.0.0.1:" + std::to_string(port) +
                                                            "\r\n")),
              "HTTP/1.1 101 Switching Protocols");
    // a wrong token is still told apart from a foreign page
    EXPECT_EQ(raw_exchange(port, upgrade_request("/ws?token=x", host + "Origin: http://evil.example\r\n")),
              "HTTP/1.1 401 Unauthorized\r\n\r\nUnauthorized");
}

TEST_F(ViewServer, DeeplyNestedPingLeavesTheSessionServing) {
    asio::io_context ioc;
    auto ws = open_ws(ioc, port, std::string("/ws?token=") + kToken);
    ws->text(true);
    const std::string deep = std::string(40000, '[') + std::string(40000, ']');
    ws->write(asio::buffer(R"({"type":"ping","t":)" + deep + "}"));
    ws->write(asio::buffer(std::string(R"({"type":"ping","t":7})")));
    EXPECT_EQ(next_text(*ws), (Json{{"type", "pong"}, {"t", 7}}));
    EXPECT_EQ(Json::parse(body_of(raw_get(port, "/health")))["clients"], 1);
    ws->close(websocket::close_code::normal);
}

TEST(ViewListenerBind, PortInUseIsReported) {
    ViewerListener first("127.0.0.1", 0);
    uint16_t port = first.port();
    std::string err = test::error_of([&] { ViewerListener second("127.0.0.1", port); });
    EXPECT_EQ(err.rfind("Failed to bind remote viewer on 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u) << err;
}

class ViewProbe : public ViewServer {};

TEST_F(ViewProbe, UnreachableAndHealthyViewers) {
    uint16_t free_port;
    {
        ViewerListener l("127.0.0.1", 0);
        free_port = l.port();
    }
    EXPECT_EQ(test::error_of([&] { probe_viewer_health("127.0.0.1", free_port); }),
              "Remote view server not reachable on 127.0.0.1:" + std::to_string(free_port));
    // the running viewer (with a token, which health does not ask for) is reported healthy, with its frame
    const Json health = probe_viewer_health("127.0.0.1", port);
    EXPECT_EQ(health["ok"], true) << health.dump();
    EXPECT_EQ(health["width"], 40);
    EXPECT_EQ(health["height"], 30);
    EXPECT_EQ(health["clients"], 0);
    // a server that answers but is no viewer is not taken for one
    test::LoopbackServer other([](const std::string&, const std::string&) { return test::HttpReply{404, "no"}; });
    const std::string where = "127.0.0.1:" + std::to_string(other.port());
    EXPECT_EQ(test::error_of([&] { probe_viewer_health("127.0.0.1", other.port()); }),
              "GET http://" + where + "/health failed: HTTP status 404 Not Found");
}

TEST_F(ViewProbe, TunnelNeedsTheLocalPortToItself) {
    // A server already on the local port (here a viewer) would answer the
    // tunnel's probe and get the new token in the opened address. No ssh is
    // found on this PATH, so none is started whatever happens.
    const char* old_path = std::getenv("PATH");
    const std::string saved = old_path ? old_path : "";
    setenv("PATH", "/nonexistent-tovak-test-dir", 1);
    std::string err = test::error_of([&] {
        open_remote_viewer("viewer.invalid", std::nullopt, std::nullopt, 18900, port, 15, 50, 0.75f, false,
                           std::string("tok123"), true);
    });
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(err, "Local port " + std::to_string(port) + " is already in use on 127.0.0.1: choose another --local-port");
}

// Idle connections to the port, closed at the end.
struct IdleConnections {
    std::vector<int> fds;
    IdleConnections(uint16_t port, int n) {
        for (int i = 0; i < n; ++i) fds.push_back(test::connect_loopback(port));
    }
    ~IdleConnections() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
};

// How long the server keeps a connection open: the time from the connect
// until it closes it (0 bytes or an error on receive), at most 20 s. `sent`
// goes out after `delay`; with `trickle`, one byte more every 300 ms after
// it, as a slow client would send its request.
std::chrono::milliseconds time_until_closed(uint16_t port, const std::string& sent, std::chrono::milliseconds delay,
                                            bool trickle) {
    const int fd = test::connect_loopback(port);
    EXPECT_GE(fd, 0);
    const auto start = std::chrono::steady_clock::now();
    timeval step{0, 300000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &step, sizeof step);
    bool sent_yet = false;
    char c;
    while (std::chrono::steady_clock::now() - start < 20s) {
        if (!sent_yet && std::chrono::steady_clock::now() - start >= delay) {
            ::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
            sent_yet = true;
        }
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
        if (trickle && sent_yet) ::send(fd, "X", 1, MSG_NOSIGNAL);
    }
    ::close(fd);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST_F(ViewServer, IdleAndSlowRequestsAreClosedWithinThreeSecondsOfTheConnect) {
    struct Case {
        std::string sent;
        std::chrono::milliseconds delay;
        bool trickle;
    };
    for (const Case& c : {Case{"", 0ms, false}, Case{"GET /ws?token=s3cr", 2000ms, true},
                          Case{"GET /ws?token=s3cr3tT0ken HTTP/1.1\r\nX-A: ", 0ms, true}}) {
        const auto held = time_until_closed(port, c.sent, c.delay, c.trickle);
        EXPECT_GE(held, 2500ms) << c.sent;
        EXPECT_LE(held, 4000ms) << c.sent;
    }
}

TEST_F(ViewServer, IdleConnectionsNeverLockOutAClientWithTheToken) {
    // More idle connections than the server keeps waiting; renewed below.
    IdleConnections idle(port, 70);
    std::this_thread::sleep_for(100ms);
    const std::string page = raw_get(port, std::string("/?token=") + kToken);
    EXPECT_EQ(page.substr(0, page.find("\r\n")), "HTTP/1.1 200 OK");
    EXPECT_TRUE(body_of(page) == viewer_page_html());
    EXPECT_NE(raw_get(port, "/health").find("HTTP/1.1 200 OK"), std::string::npos);

    asio::io_context ioc;
    auto ws = open_ws(ioc, port, std::string("/ws?token=") + kToken);
    beast::flat_buffer buf;
    ws->read(buf);
    EXPECT_TRUE(ws->got_binary());
    // A session that showed the token is never the one evicted by later idle connections.
    IdleConnections more(port, 70);
    std::this_thread::sleep_for(200ms);
    ws->text(true);
    ws->write(asio::buffer(std::string(R"({"type":"ping","t":5})")));
    EXPECT_EQ(next_text(*ws), (Json{{"type", "pong"}, {"t", 5}}));
    ws->close(websocket::close_code::normal);
}

class ViewServerTwoConnections : public ViewServer {
protected:
    void SetUp() override {
        max_connections = 2;
        start(std::string(kToken));
    }
};

TEST_F(ViewServerTwoConnections, SessionsPastTheLimitAreRefusedAndIdleOnesTakeNoPlace) {
    IdleConnections idle(port, 2);
    asio::io_context ioc;
    auto first = open_ws(ioc, port, std::string("/ws?token=") + kToken);
    auto second = open_ws(ioc, port, std::string("/ws?token=") + kToken);
    EXPECT_EQ(raw_exchange(port, upgrade_request(std::string("/ws?token=") + kToken, "Host: 127.0.0.1\r\n")),
              "HTTP/1.1 503 Service Unavailable\r\n\r\nToo many viewers");
    EXPECT_NE(raw_get(port, "/health").find("HTTP/1.1 200 OK"), std::string::npos);
    // A place freed is taken again.
    first->close(websocket::close_code::normal);
    std::string line;
    for (int i = 0; i < 100 && line != "HTTP/1.1 101 Switching Protocols"; ++i) {
        std::this_thread::sleep_for(20ms);
        line = status_line(port, upgrade_request(std::string("/ws?token=") + kToken, "Host: 127.0.0.1\r\n"));
    }
    EXPECT_EQ(line, "HTTP/1.1 101 Switching Protocols");
    second->close(websocket::close_code::normal);
}

class ViewServerNoAuth : public ViewServer {
protected:
    void SetUp() override { start(std::nullopt); }
};

TEST_F(ViewServerNoAuth, ForeignHostOrOriginIsRefused) {
    const std::string ours = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(raw_exchange(port, upgrade_request("/ws", "Host: evil.example:" + std::to_string(port) + "\r\n")),
              "HTTP/1.1 403 Forbidden\r\n\r\nForbidden");
    EXPECT_EQ(raw_exchange(port, upgrade_request("/ws", "Host: " + ours + "\r\nOrigin: http://evil.example\r\n")),
              "HTTP/1.1 403 Forbidden\r\n\r\nForbidden");
    EXPECT_EQ(status_line(port, upgrade_request("/ws", "Host: " + ours + "\r\nOrigin: http://" + ours + "\r\n")),
              "HTTP/1.1 101 Switching Protocols");
}

TEST_F(ViewServerNoAuth, EverythingAnswersWithoutToken) {
    EXPECT_NE(raw_get(port, "/").find("200 OK"), std::string::npos);
    EXPECT_NE(raw_get(port, "/?token=whatever").find("200 OK"), std::string::npos);
    Json health = probe_viewer_health("127.0.0.1", port);
    EXPECT_EQ(health["width"], 40);
    asio::io_context ioc;
    auto ws = open_ws(ioc, port, "/ws");
    beast::flat_buffer buf;
    ws->read(buf);
    EXPECT_TRUE(ws->got_binary());
    ws->close(websocket::close_code::normal);
}

}  // namespace
}  // namespace tovak::view
