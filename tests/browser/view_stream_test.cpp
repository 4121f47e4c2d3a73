// `web stream` of the linux build against a real headless Chromium: one tab
// streamed, the viewer page opened in another tab of the same browser and
// driven with trusted input. Skipped when /usr/bin/chromium is not installed.
#include <gtest/gtest.h>
#include <signal.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <thread>

#include "chromium.h"
#include "core/web/cdp.h"
#include "isolated_env.h"
#include "loopback_server.h"
#include "paths.h"
#include "process.h"
#include "raw_http.h"
#include "core/view/open.h"
#include "stop.h"
#include "support/websocket.h"
#include "viewer_page.h"

namespace tovak::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class ViewStream : public IsolatedEnv {
protected:
    static void SetUpTestSuite() {
        if (!chromium_installed()) return;
        browser_ = std::make_unique<HeadlessChromium>();
        viewer_browser_ = std::make_unique<HeadlessChromium>();
        server_ = web_fixture_server();
    }
    static void TearDownTestSuite() {
        server_.reset();
        viewer_browser_.reset();
        browser_.reset();
    }
    void SetUp() override {
        if (!chromium_installed()) GTEST_SKIP() << kChromium << " is not installed";
        ASSERT_NE(browser_->port(), 0) << "the browser did not report its DevTools port";
        IsolatedEnv::SetUp();
    }
    void TearDown() override {
        if (stream_) {
            stream_->kill(SIGKILL);
            stream_->wait(10s);
        }
        for (auto& s : sessions_) {
            try {
                web::cdp_call(s, "Page.close", Json::object(), 2s);
            } catch (const Error&) {
            }
        }
        IsolatedEnv::TearDown();
    }

    static uint16_t cdp_port() { return browser_->port(); }
    static std::string fixture_url(const std::string& file) {
        return "http://127.0.0.1:" + std::to_string(server_->port()) + "/" + file;
    }

    // A new tab on a fixture page, loaded and listed under its title, with a
    // session on it (closed at the end). A new tab shows about:blank,
    // complete, until the page commits.
    web::CdpSession& open_tab(const std::string& file, web::CdpTab& tab) {
        const std::string url = fixture_url(file);
        tab = web::open_new_tab(cdp_port(), url);
        web::CdpSession& s = sessions_.emplace_back(web::connect_page(cdp_port(), tab.id, {}).first);
        json title;
        for (int i = 0; i < 200; ++i) {
            try {
                const json state = web::cdp_evaluate(s, "[location.href, document.readyState, document.title]", false);
                if (state[0] == url && state[1] == "complete") {
                    title = state[2];
                    break;
                }
            } catch (const Error&) {
                // between documents
            }
            std::this_thread::sleep_for(50ms);
        }
        for (int i = 0; i < 100; ++i) {
            bool listed = false;
            for (const web::CdpTab& t : web::list_page_tabs(cdp_port())) listed |= t.id == tab.id && t.title == title;
            if (listed) break;
            std::this_thread::sleep_for(50ms);
        }
        return s;
    }

    // `tovak web stream` with the arguments; its start-up document.
    json start_stream(const std::vector<std::string>& args) {
        std::vector<std::string> argv{tovak_exe().string(), "web", "stream"};
        argv.insert(argv.end(), args.begin(), args.end());
        stream_ = std::make_unique<Subprocess>(argv, env(), "", dir().string());
        for (int i = 0; i < 300; ++i) {
            const std::string out = stream_->out_so_far();
            if (out.find("}\n") != std::string::npos) return json::parse(out, nullptr, false);
            if (!stream_->running()) break;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "no start-up document: " << stream_->out_so_far() << stream_->err_so_far();
        return json();
    }

    // Polls `expression` in the session until it equals `want`.
    static bool wait_for(web::CdpSession& s, const std::string& expression, const json& want) {
        for (int i = 0; i < 200; ++i) {
            if (web::cdp_evaluate(s, expression, false) == want) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    static inline std::unique_ptr<HeadlessChromium> browser_;
    // The viewer page runs in a browser of its own, as it does for a person
    // watching from another machine.
    static inline std::unique_ptr<HeadlessChromium> viewer_browser_;
    static inline std::unique_ptr<LoopbackServer> server_;
    std::unique_ptr<Subprocess> stream_;
    std::deque<web::CdpSession> sessions_;
};

TEST_F(ViewStream, ViewerPageShowsTheTabAndDrivesIt) {
    web::CdpTab tab;
    web::CdpSession& target = open_tab("stream_target.html", tab);
    const uint16_t port = free_loopback_port();
    const std::string p = std::to_string(port);
    const json doc = start_stream({"--cdp-port", std::to_string(cdp_port()), "--tab", "stream TARGET", "--port", p,
                                   "--token", "tk-1", "--fps", "50", "--quality", "100"});
    EXPECT_EQ(doc, (json{{"ok", true}, {"mode", "cdp_stream"}, {"cdp_port", cdp_port()}, {"tab_id", tab.id},
                         {"tab_url", fixture_url("stream_target.html")}, {"tab_title", "Tovak Stream Target"},
                         {"listening", "127.0.0.1:" + p}, {"url", "http://127.0.0.1:" + p + "/?token=tk-1"},
                         {"token", "tk-1"}, {"fps", 20}, {"quality", 95}}));

    const json health = view::probe_viewer_health("127.0.0.1", port);
    EXPECT_EQ(health["mode"], "cdp_stream");
    EXPECT_GE(health["seq"].get<int>(), 1);

    ViewerPage page(viewer_browser_->port(), doc["url"]);
    const auto [w, h] = page.wait_for_frames();
    ASSERT_GT(w, 0) << page.status();
    // The frame header carries the tab's CSS viewport.
    EXPECT_EQ(w, web::cdp_evaluate(target, "window.innerWidth", false));
    EXPECT_EQ(h, web::cdp_evaluate(target, "window.innerHeight", false));

    // A click on the input box as the viewer shows it lands on the box in the tab.
    const json box = web::cdp_evaluate(
        target, "(() => { const r = box.getBoundingClientRect(); return [Math.round(r.x + 20), Math.round(r.y + 20)]; })()",
        false);
    page.click(box[0].get<int>(), box[1].get<int>(), w, h);
    ASSERT_TRUE(wait_for(target, "presses.length", 1)) << page.status();
    const json press = web::cdp_evaluate(target, "presses[0]", false);
    EXPECT_NEAR(press[0].get<int>(), box[0].get<int>(), 2);
    EXPECT_NEAR(press[1].get<int>(), box[1].get<int>(), 2);
    EXPECT_EQ(press[2], 0);
    EXPECT_TRUE(wait_for(target, "document.activeElement.id", "box"));

    page.type("hi42");
    EXPECT_TRUE(wait_for(target, "box.value", "hi42")) << web::cdp_evaluate(target, "box.value", false);

    // The page's preset (15 fps, quality 50) now drives the stream; one viewer counted.
    const json after = view::probe_viewer_health("127.0.0.1", port);
    EXPECT_EQ(after["fps"], 15);
    EXPECT_EQ(after["quality"], 50);
    EXPECT_EQ(after["clients"], 1);
    EXPECT_GT(after["seq"].get<int>(), health["seq"].get<int>());
}

// The address printed for the tab keeps none of the page's secrets (the
// viewer's own token stays: it is how the viewer is reached).
TEST_F(ViewStream, PrintedTabAddressHoldsNoSecret) {
    web::CdpTab tab;
    open_tab("stream_target.html?access_token=SentTok9&x=1", tab);
    const std::string p = std::to_string(free_loopback_port());
    const json doc = start_stream({"--cdp-port", std::to_string(cdp_port()), "--tab", tab.id, "--port", p, "--token", "tk-2"});
    EXPECT_EQ(doc["tab_url"], fixture_url("stream_target.html?access_token=***REDACTED***&x=1"));
    EXPECT_EQ(doc["url"], "http://127.0.0.1:" + p + "/?token=tk-2");
    EXPECT_EQ(stream_->out_so_far().find("SentTok9"), std::string::npos) << stream_->out_so_far();
}

TEST_F(ViewStream, WithoutTokenPagesOfOtherSitesAreStillRefused) {
    web::CdpTab tab, other_tab;
    open_tab("stream_target.html", tab);
    web::CdpSession& other = open_tab("page.html", other_tab);
    const uint16_t port = free_loopback_port();
    const std::string p = std::to_string(port);
    const json doc = start_stream({"--cdp-port", std::to_string(cdp_port()), "--tab", tab.id, "--port", p, "--no-auth",
                                   "--token", "ignored"});
    EXPECT_EQ(doc["token"], nullptr);
    EXPECT_EQ(doc["url"], "http://127.0.0.1:" + p + "/");

    // A page served from another origin opens a socket to the viewer.
    const std::string probe = "new Promise(r => { const ws = new WebSocket('ws://127.0.0.1:" + p +
                              "/ws'); ws.onopen = () => r('open'); ws.onclose = () => r('closed'); })";
    EXPECT_EQ(web::cdp_evaluate(other, probe, true), "closed");
    EXPECT_EQ(view::probe_viewer_health("127.0.0.1", port)["clients"], 0);

    // The viewer's own page connects.
    ViewerPage page(viewer_browser_->port(), doc["url"]);
    EXPECT_GT(page.wait_for_frames().first, 0) << page.status();
}

// Connections to `port` that never send a request, each renewed as soon as
// the server closes it, until stop().
class IdleFlood {
public:
    IdleFlood(uint16_t port, size_t count) : fds_(count, -1) {
        thread_ = std::thread([this, port] {
            while (running_.load()) {
                for (int& fd : fds_) {
                    char c;
                    if (fd >= 0 && ::recv(fd, &c, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN) continue;
                    if (fd >= 0) ::close(fd);
                    fd = connect_loopback(port);
                }
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    ~IdleFlood() {
        stop();
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    void stop() {
        running_.store(false);
        if (thread_.joinable()) thread_.join();
    }
    int newest() const { return fds_.back(); }

private:
    std::vector<int> fds_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// Connections that never send a request (anyone who reaches the port can open
// them, token or not), renewed as fast as the server closes them, never keep
// out a viewer that holds the token; each is closed within seconds.
TEST_F(ViewStream, IdleConnectionsNeverLockOutTheViewer) {
    web::CdpTab tab;
    open_tab("stream_target.html", tab);
    const uint16_t port = free_loopback_port();
    const json doc = start_stream({"--cdp-port", std::to_string(cdp_port()), "--tab", tab.id, "--port",
                                   std::to_string(port), "--token", "tk-idle"});
    IdleFlood idle(port, 70);
    ViewerPage page(viewer_browser_->port(), doc["url"]);
    EXPECT_GT(page.wait_for_frames().first, 0) << page.status();
    EXPECT_EQ(view::probe_viewer_health("127.0.0.1", port)["clients"], 1);
    idle.stop();
    // The newest of them, never evicted, is closed at the end of its request
    // time, long before its own 20 s receive limit.
    const auto start = std::chrono::steady_clock::now();
    char c;
    EXPECT_LE(::recv(idle.newest(), &c, 1, 0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// Stopped as its users stop it (Ctrl-C at a terminal reaches its group, a
// service manager or `kill` its pid alone) while a viewer watches and a
// connection waits without a request: it ends at once and exits 0, its
// start-up document its one document; the port, the viewer's session and the
// waiting connection are closed, nothing of it is left running, and it can be
// started again on its port at once.
TEST_F(ViewStream, StoppedItEndsAtOnceAndClosesWhatItServes) {
    web::CdpTab tab;
    open_tab("stream_target.html", tab);
    struct Case {
        int signal;
        StopTo to;
    };
    const Case cases[] = {{SIGINT, StopTo::pid}, {SIGTERM, StopTo::pid}, {SIGINT, StopTo::group}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(signal_name(c.signal)) + " " + stop_to_name(c.to));
        const uint16_t port = free_loopback_port();
        // Marks the command's processes: anything it started inherits it.
        const std::string mark = std::to_string(::getpid()) + "-" + std::to_string(i);
        Subprocess p({tovak_exe().string(), "-j", "web", "stream", "--cdp-port", std::to_string(cdp_port()), "--tab",
                      tab.id, "--port", std::to_string(port), "--token", "tk-stop"},
                     merge_env(env(), {{"TOVAK_TEST_STOP_MARK", mark}}), "", dir().string());
        std::unique_ptr<ws::Client> viewer;
        int idle = -1;
        const auto serving = [&] {
            if (p.out_so_far().find("}\n") == std::string::npos) return false;
            viewer = ws::Client::connect({"127.0.0.1", port}, 5s);
            viewer->set_limits(20s, 5s);
            viewer->handshake("127.0.0.1:" + std::to_string(port), "/ws?token=tk-stop");
            EXPECT_EQ(viewer->read().kind, ws::Kind::binary) << "no frame for the viewer";
            idle = connect_loopback(port);
            return true;
        };
        const ProcessResult r = stop_when(p, serving, c.signal, c.to);
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(r.term_signal, 0) << describe(r);
        const json doc = one_document(r.out);
        EXPECT_EQ(doc.value("mode", ""), "cdp_stream") << doc.dump(1);
        EXPECT_EQ(doc.value("tab_id", ""), tab.id) << doc.dump(1);

        EXPECT_EQ(connect_loopback(port), -1) << "the port still listens";
        char byte;
        EXPECT_LE(::recv(idle, &byte, 1, 0), 0) << "the waiting connection stays open";
        ::close(idle);
        bool closed = false;
        for (int n = 0; n < 100 && viewer && !closed; ++n) {
            try {
                closed = viewer->read().kind == ws::Kind::close;
            } catch (const Error&) {
                closed = true;
            }
        }
        EXPECT_TRUE(closed) << "the viewer's session stays open";
        std::vector<long> left;
        EXPECT_TRUE(wait_until(5s, [&] { return (left = processes_with_env("TOVAK_TEST_STOP_MARK=" + mark)).empty(); }))
            << "left running: " << json(left).dump();

        // Started again at once on the same port, where the connections it
        // closed wait out their TIME-WAIT, it streams the tab to the next viewer.
        const json again = start_stream({"--cdp-port", std::to_string(cdp_port()), "--tab", tab.id, "--port",
                                         std::to_string(port), "--token", "tk-again"});
        const bool restarted = again.is_object() && again.value("ok", false);
        EXPECT_TRUE(restarted) << again.dump(1);
        if (restarted) {
            const auto next = ws::Client::connect({"127.0.0.1", port}, 5s);
            next->set_limits(20s, 5s);
            next->handshake("127.0.0.1:" + std::to_string(port), "/ws?token=tk-again");
            EXPECT_EQ(next->read().kind, ws::Kind::binary) << "no frame for the next viewer";
        }
        stream_->kill(SIGTERM);
        stream_->wait(10s);
        stream_.reset();
    }
}

}  // namespace
}  // namespace tovak::test
