// `view serve` of tovak.exe under Wine: the Xvfb desktop streamed on
// loopback, input from a WebSocket client landing on a fixture window.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <utility>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
#include <thread>

#include "chromium.h"
#include "fixture_log.h"
#include "loopback_server.h"
#include "raw_http.h"
#include "viewer_page.h"
#include "wine.h"

using namespace tovak::test;
using namespace std::chrono_literals;
using nlohmann::json;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Desktop*: runs alone on the display (see tests/CMakeLists.txt).
class DesktopViewServe : public WineTest {
protected:
    static constexpr int kClientX = 104;  // fixture at (100, 100): client area origin on screen
    static constexpr int kClientY = 123;

    void SetUp() override {
        WineTest::SetUp();
        title_ = "Tovak View " + std::to_string(::getpid());
        log_ = FixtureLog(dir() / "app.log");
        app_ = start_wine(fixture_exe("fixture_app.exe"),
                          {"--title", title_, "--log", to_wine_path(log_.path()), "--x", "100", "--y", "100",
                           "--animate", "50"});
        ASSERT_TRUE(log_.wait_for("ready", 60s)) << log_.text();
        run_tovak({"window", "focus", title_});

        port_ = free_loopback_port();
        server_ = start_wine(tovak_windows_exe(),
                             {"view", "serve", "--port", std::to_string(port_), "--token", token_, "--fps", "10"});
        for (int i = 0; i < 300; ++i) {
            std::string out = server_->out_so_far();
            if (out.find("}\n") != std::string::npos) {
                startup_ = json::parse(out, nullptr, false);
                break;
            }
            if (!server_->running()) break;
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(startup_.is_object()) << server_->out_so_far() << server_->err_so_far();
        // The document comes as soon as the server listens; the frame thread
        // then takes the first frame without waiting for a client.
        for (int i = 0; i < 600; ++i) {
            json health = json::parse(body_of(raw_get(port_, "/health")), nullptr, false);
            if (health.is_object() && health["seq"].get<int>() >= 1) break;
            std::this_thread::sleep_for(50ms);
        }
    }

    void TearDown() override {
        if (server_) {
            // A connection the server reset tells nothing by itself: what it wrote does.
            if (HasFailure()) {
                std::cerr << "view serve " << (server_->running() ? "was running" : "had ended")
                          << "; its standard error:\n" << server_->err_so_far() << "\n";
            }
            server_->kill(SIGKILL);
            server_->wait(10s);
        }
        if (app_) {
            app_->kill(SIGKILL);
            app_->wait(10s);
        }
        WineTest::TearDown();
    }

    using Ws = websocket::stream<tcp::socket>;
    std::unique_ptr<Ws> open_ws(asio::io_context& ioc) {
        auto ws = std::make_unique<Ws>(ioc);
        ws->next_layer().connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port_)});
        // A server that stops sending fails the test (with its standard error
        // shown) instead of holding it until the test's own time-out.
        timeval limit{20, 0};
        ::setsockopt(ws->next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ws->handshake("127.0.0.1", "/ws?token=" + token_);
        return ws;
    }

    void send(Ws& ws, const json& msg) {
        ws.text(true);
        ws.write(asio::buffer(msg.dump()));
    }

    // The next binary message's size, skipping text messages.
    static size_t next_frame_size(Ws& ws) {
        while (true) {
            beast::flat_buffer buf;
            ws.read(buf);
            if (ws.got_binary()) return buf.size();
        }
    }

    std::string title_;
    FixtureLog log_{""};
    std::unique_ptr<Subprocess> app_, server_;
    int port_ = 0;
    std::string token_ = "wineToken42";
    json startup_;
};

TEST_F(DesktopViewServe, StreamsTheDesktopAndTakesInput) {
    EXPECT_EQ(startup_["ok"], true);
    EXPECT_EQ(startup_["listening"], "127.0.0.1:" + std::to_string(port_));
    EXPECT_EQ(startup_["url"], "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_);
    EXPECT_EQ(startup_["token"], token_);
    EXPECT_EQ(startup_["fps"], 10);
    EXPECT_EQ(startup_["scale"], 0.75);

    json health = json::parse(body_of(raw_get(port_, "/health")), nullptr, false);
    ASSERT_TRUE(health.is_object());
    EXPECT_GT(health["width"].get<int>(), 0);
    EXPECT_GT(health["height"].get<int>(), 0);
    EXPECT_GE(health["active_displays"].get<int>(), 1);
    EXPECT_NE(raw_get(port_, "/?token=" + token_).find("<title>tovak remote view</title>"), std::string::npos);
    EXPECT_EQ(body_of(raw_get(port_, "/?token=nope")), "Unauthorized: valid ?token= query required");

    asio::io_context ioc;
    auto ws = open_ws(ioc);
    beast::flat_buffer buf;
    ws->read(buf);
    ASSERT_TRUE(ws->got_binary());
    std::string frame = beast::buffers_to_string(buf.data());
    ASSERT_GT(frame.size(), 1000u);
    auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(frame[at])) << 24) | (uint32_t(uint8_t(frame[at + 1])) << 16) |
               (uint32_t(uint8_t(frame[at + 2])) << 8) | uint32_t(uint8_t(frame[at + 3]));
    };
    EXPECT_EQ(be32(0), health["width"].get<uint32_t>());
    EXPECT_EQ(be32(4), health["height"].get<uint32_t>());
    EXPECT_EQ(frame.substr(8, 2), "\xFF\xD8");

    // a click on the fixture's client area, then text into its edit box
    send(*ws, {{"type", "mouse_down"}, {"x", kClientX + 150}, {"y", kClientY + 150}, {"button", "left"}});
    send(*ws, {{"type", "mouse_up"}, {"x", kClientX + 150}, {"y", kClientY + 150}, {"button", "left"}});
    EXPECT_TRUE(log_.wait_for("lbuttondown 150 150")) << log_.text();
    EXPECT_TRUE(log_.wait_for("lbuttonup 150 150")) << log_.text();
    send(*ws, {{"type", "mouse_down"}, {"x", kClientX + 110}, {"y", kClientY + 22}});
    send(*ws, {{"type", "mouse_up"}, {"x", kClientX + 110}, {"y", kClientY + 22}});
    std::this_thread::sleep_for(200ms);
    send(*ws, {{"type", "text"}, {"text", "hi"}});
    send(*ws, {{"type", "key_down"}, {"key", "!"}, {"code", "Digit1"}});
    send(*ws, {{"type", "key_up"}, {"key", "!"}, {"code", "Digit1"}});
    EXPECT_TRUE(log_.wait_for("text:hi1")) << log_.text();

    // a key the backend refuses comes back as an error message
    send(*ws, {{"type", "mouse_down"}, {"button", "sideways"}});
    for (int i = 0; i < 100; ++i) {
        beast::flat_buffer b;
        ws->read(b);
        if (!ws->got_text()) continue;
        json m = json::parse(beast::buffers_to_string(b.data()));
        EXPECT_EQ(m, (json{{"type", "error"}, {"msg", "Unknown mouse button: sideways"}}));
        break;
    }
    ws->close(websocket::close_code::normal);

    std::string refused = raw_exchange(port_, "GET /ws?token=wrong HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
                                              "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                              "Sec-WebSocket-Version: 13\r\n\r\n");
    EXPECT_EQ(refused, "HTTP/1.1 401 Unauthorized\r\n\r\nUnauthorized");
    EXPECT_NE(server_->err_so_far().find("[tovak view] mouse_down error: Unknown mouse button: sideways"),
              std::string::npos)
        << server_->err_so_far();
}

TEST_F(DesktopViewServe, StatusProbesTheRunningViewer) {
    ProcessResult r = run_tovak({"view", "status", "--port", std::to_string(port_)});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    json j = json::parse(r.out, nullptr, false);
    EXPECT_EQ(j["ok"], true);
    EXPECT_GT(j["width"].get<int>(), 0);
    EXPECT_EQ(j["clients"], 0);
}

TEST_F(DesktopViewServe, LowerQualityGivesSmallerFrames) {
    asio::io_context ioc;
    auto ws = open_ws(ioc);
    // The fixture's animation changes the picture every cycle: a few frames
    // after a config message they are all encoded at its quality.
    auto frame_size_at = [&](int quality) {
        send(*ws, {{"type", "config"}, {"quality", quality}});
        size_t size = 0;
        for (int i = 0; i < 6; ++i) size = next_frame_size(*ws);
        return size;
    };
    const size_t low = frame_size_at(15), high = frame_size_at(95);
    EXPECT_LT(low * 2, high) << "q15: " << low << " bytes, q95: " << high << " bytes";
    ws->close(websocket::close_code::normal);
}

TEST_F(DesktopViewServe, ForeignPagesAndDeepMessagesAreRefused) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    std::string refused = raw_exchange(port_, "GET /ws?token=" + token_ + " HTTP/1.1\r\n" + host +
                                                  "Origin: http://evil.example\r\nUpgrade: websocket\r\n"
                                                  "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                                  "Sec-WebSocket-Version: 13\r\n\r\n");
    EXPECT_EQ(refused, "HTTP/1.1 403 Forbidden\r\n\r\nForbidden");

    asio::io_context ioc;
    auto ws = open_ws(ioc);
    const std::string deep = std::string(40000, '[') + std::string(40000, ']');
    ws->text(true);
    ws->write(asio::buffer(R"({"type":"ping","t":)" + deep + "}"));
    send(*ws, {{"type", "ping"}, {"t", 7}});
    bool pong = false;
    for (int i = 0; i < 200 && !pong; ++i) {
        beast::flat_buffer b;
        ws->read(b);
        if (ws->got_text()) {
            EXPECT_EQ(json::parse(beast::buffers_to_string(b.data())), (json{{"type", "pong"}, {"t", 7}}));
            pong = true;
        }
    }
    EXPECT_TRUE(pong);
    EXPECT_EQ(json::parse(body_of(raw_get(port_, "/health")))["clients"], 1);
    ws->close(websocket::close_code::normal);
}

TEST_F(DesktopViewServe, ViewerPageInChromiumClicksAndTypes) {
    if (!chromium_installed()) GTEST_SKIP() << kChromium << " is not installed";
    HeadlessChromium browser;
    ASSERT_NE(browser.port(), 0);
    ViewerPage page(browser.port(), startup_["url"]);
    const auto [w, h] = page.wait_for_frames();
    ASSERT_GT(w, 0) << page.status();
    json health = json::parse(body_of(raw_get(port_, "/health")));
    EXPECT_EQ(w, health["width"].get<int>());
    EXPECT_EQ(h, health["height"].get<int>());
    EXPECT_EQ(health["clients"], 1);
    EXPECT_EQ(health["fps"], 15);  // the page's preset

    // the button, then the edit box and keys typed into the page
    page.click(kClientX + 260, kClientY + 22, w, h);
    EXPECT_TRUE(log_.wait_for("click")) << log_.text();
    page.click(kClientX + 110, kClientY + 22, w, h);
    page.type("hi");
    EXPECT_TRUE(log_.wait_for("text:hi")) << log_.text();
}

// `view open` through a tunnel on a machine without an SSH client: the error
// says to install one. An ssh.exe in the current folder is not taken for it
// (the system's own lookup of a bare name would start it).
class WineViewOpen : public WineTest {};

TEST_F(WineViewOpen, WithoutAnSshClientSaysToInstallOne) {
    std::filesystem::copy_file(fixture_exe("fixture_console.exe"), dir() / "ssh.exe");
    const ProcessResult r = run_tovak({"view", "open", "server.invalid", "--user", "me", "--local-port",
                                       std::to_string(free_loopback_port()), "--no-open"});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(r.err.rfind("Error: CreateProcessW failed for 'ssh': ", 0), 0u) << describe(r);
    EXPECT_TRUE(r.err.ends_with(": no SSH client (`ssh`) is on the search path; install the OpenSSH client (on "
                                "Windows: Settings > System > Optional features > OpenSSH Client) and run the command "
                                "again, or reach a viewer server that is open to you with --direct\n"))
        << describe(r);
}
