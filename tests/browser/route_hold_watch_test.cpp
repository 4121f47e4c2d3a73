// `route run` holding a site while it fills a login, against a real headless
// Chromium and the fixture site, whose request, socket and connection logs
// are the witnesses: the user name is checked as it is typed, and from the
// first key of the password nothing leaves; what the browser sends with no
// request the hold could stop (speculation rules, preconnect and DNS-prefetch
// hints, a socket send saved before the run) fails the run, which says what
// may have left and by what; a page that left the filled form is no
// checkpoint; a page whose socket messages were held is said to show less.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "browser/browser_fixture.h"
#include "support/loopback_http.h"
#include "tcp_recorder.h"

namespace tovak::test::hold_watch {
namespace {

using nlohmann::json;

constexpr const char* kPassword = "Sentinel Pw/7Q+\u00E9&";
constexpr size_t kPasswordLen = 17;  // UTF-16 code units, as the page counts
constexpr const char* kPassVar = "ROUTE_WATCH_PASS";

// The password's UTF-8 bytes in lower-case hex, as the pages put it into a host name.
std::string hex_of(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

std::vector<std::string> since(const std::vector<std::string>& all, size_t from) {
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
}

bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class RouteHoldWatch : public WebBrowser {};

TEST_F(RouteHoldWatch, WhatTheHoldCannotStopFailsTheRunAndNothingElseLeaves) {
    TcpRecorder tcp;
    const std::string hex = hex_of(kPassword);
    const auto watch = [](const std::string& mode) { return site_->url("route_hold_watch.html?do=" + mode); };
    std::string origin = site_->url("");
    origin.pop_back();
    // The runs work in the session's tab; another tab of the site, open
    // before them, sends on its socket what the run's tab passes it.
    run_ok({"web", "open", page_url(), "--port", port_text()});
    const web::CdpTab relay = open_tab("route_hold_watch.html?do=relay");
    const std::string left_after = "The page left the filled form before the checkpoint: it went to ";
    const std::string may_have_left = "The typed password may have left the browser: ";
    const struct {
        std::string name;
        std::vector<std::string> args;
        std::string error;                  // the start of the run's error; "" when it stops at its checkpoint
        std::vector<std::string> blocked;   // the starts of entries of blocked_requests
        std::string note;                   // in hold_note; "" when there is none
        std::vector<std::string> reached;   // requests the site must have had
        std::vector<std::string> messages;  // the socket messages the site had, all of them
        std::string connected;              // "": no connection to the TCP port; "-": one; else one that sent it
        std::string page;                   // an expression run in the page afterwards ("" for none)
        json shows;                         // and what it gives
    } cases[] = {
        {"a user name checked as it is typed",
         {"sign in", "--url", watch("check")},
         "",
         // the password leaves by no read, even one in a form the address rule cannot know
         {"GET /route_hold_list.json?p=" + hex},
         "",
         {"GET /route_hold_list.json?u=alice"},
         {},
         "",
         "[document.getElementById('check').textContent, document.querySelector('[name=pw]').value.length]",
         json::array({"Known: alice", kPasswordLen})},
        {"a page that leaves as the user name is typed",
         {"sign in", "--url", watch("leave-early")},
         left_after + "'" + site_->url("route_pricing.html") + "'; the password was not typed",
         {},
         "",
         {"GET /route_pricing.html"},
         {},
         "",
         "location.href",
         site_->url("route_pricing.html")},
        {"speculation rules added after the fill",
         {"sign in", "--url", watch("speculation")},
         may_have_left + "a page added speculation rules",
         {},
         "",
         {},
         {},
         "",
         "",
         nullptr},
        {"a preconnect hint to a host named by the password",
         {"sign in", "--url", watch("preconnect") + "&tcp=" + std::to_string(tcp.port())},
         may_have_left + "a page added a preconnect hint",
         {},
         "",
         {},
         {},
         "-",
         "",
         nullptr},
        // the TLS hello names the host, password and all
        {"a preconnect hint over TLS",
         {"sign in", "--url", watch("preconnect-tls") + "&tcp=" + std::to_string(tcp.port())},
         may_have_left + "a page added a preconnect hint",
         {},
         "",
         {},
         {},
         hex + ".localhost",
         "",
         nullptr},
        // nothing on this machine sees the lookup of a name under .localhost
        {"a DNS-prefetch hint",
         {"sign in", "--url", watch("dns-prefetch")},
         may_have_left + "a page added a DNS-prefetch hint",
         {},
         "",
         {},
         {},
         "",
         "",
         nullptr},
        {"a socket send saved before the run, in another tab",
         {"sign in", "--url", watch("speak")},
         // (its socket opened before the run: the browser's record does not name it)
         may_have_left + "a page sent a WebSocket message to a socket that could not be held",
         {},
         "",
         {},
         {"/socket/relay " + std::string(kPassword)},
         "",
         "",
         nullptr},
        {"a page that leaves once the password is typed",
         {"sign in", "--url", watch("leave")},
         left_after + "'blob:" + origin + "/",
         {},
         "",
         {},
         {},
         "",
         "document.title",
         "Elsewhere"},
        {"a page that changes its address and keeps the form",
         {"sign in", "--url", watch("stay")},
         "",
         {},
         "",
         {},
         {},
         "",
         "[location.href, document.querySelector('[name=pw]').value.length]",
         json::array({watch("stay") + "&step=2#next", kPasswordLen})},
        {"a cart that loads by a socket message",
         {"checkout", "--url", site_->url("route_hold_cart.html")},
         "",
         {"WEBSOCKET /socket/cart"},
         "The run held the page's socket messages (listed in blocked_requests): a page that waits for their answers",
         {},
         {},
         "",
         "document.getElementById('cart').textContent",
         "Cart: loading"},
    };
    std::string outputs;
    for (const auto& c : cases) {
        const size_t requests = site_->requests().size(), messages = site_->socket_messages().size();
        const size_t connections = tcp.connections().size();
        std::vector<std::string> args{"route", "run"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--user", "alice", "--pass-env", kPassVar, "--port", port_text()});
        const ProcessResult r = run_tovak(args, {}, std::chrono::seconds(60), EnvOverrides{{kPassVar, kPassword}});
        outputs += r.out + r.err;
        if (c.error.empty()) {
            ASSERT_EQ(r.exit_code, 0) << c.name << "\n" << describe(r);
            const json result = parse_output(r);
            EXPECT_EQ(result["status"], "checkpoint_ready") << c.name;
            std::string blocked;
            for (const json& b : result["blocked_requests"]) {
                const std::string url = b["url"];
                blocked += b["method"].get<std::string>() + " " + url.substr(url.find('/', url.find("://") + 3)) + "\n";
            }
            for (const std::string& b : c.blocked) {
                EXPECT_NE(blocked.find(b), std::string::npos) << c.name << ": " << b << "\n" << blocked;
            }
            if (c.note.empty()) {
                EXPECT_FALSE(result.contains("hold_note")) << c.name << "\n" << result["hold_note"];
            } else {
                EXPECT_TRUE(result.value("hold_note", "").starts_with(c.note)) << c.name << "\n" << result["hold_note"];
            }
        } else {
            EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << describe(r);
            EXPECT_TRUE(r.err.starts_with("Error: " + c.error)) << c.name << "\n" << describe(r);
            EXPECT_EQ(r.out.find("checkpoint_ready"), std::string::npos) << c.name;
        }
        // Give late sends their time, then read the site's logs.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::vector<std::string> reached = since(site_->requests(), requests);
        const std::vector<std::string> heads = since(site_->request_heads(), requests);
        for (const std::string& want : c.reached) EXPECT_TRUE(contains(reached, want)) << c.name << ": " << want;
        // Nothing a page sent of its own reached the site, but the
        // prefetches of speculation rules the browser made.
        for (size_t i = 0; i < reached.size(); ++i) {
            if (reached[i].find("/sent/") == std::string::npos && reached[i].find("?p=") == std::string::npos) continue;
            EXPECT_NE(heads[i].find("Sec-Purpose: prefetch"), std::string::npos) << c.name << ": " << reached[i];
        }
        EXPECT_EQ(since(site_->socket_messages(), messages), c.messages) << c.name;
        const std::vector<std::string> connected = since(tcp.connections(), connections);
        if (c.connected.empty()) {
            EXPECT_TRUE(connected.empty()) << c.name;
        } else {
            EXPECT_FALSE(connected.empty()) << c.name;
            if (c.connected != "-") {
                EXPECT_TRUE(std::any_of(connected.begin(), connected.end(), [&](const std::string& bytes) {
                    return bytes.find(c.connected) != std::string::npos;
                })) << c.name;
            }
        }
        if (!c.page.empty()) {
            EXPECT_EQ(run_ok({"web", "eval", c.page, "--port", port_text()})["value"], c.shows) << c.name;
        }
    }
    // Nothing the runs printed holds the password or a piece of it.
    for (const std::string& form : {std::string(kPassword), std::string("Sentinel"), std::string("Pw/7Q")}) {
        EXPECT_EQ(outputs.find(form), std::string::npos) << form << "\n" << outputs;
    }
    http::loopback_request("GET", port_, "/json/close/" + relay.id);
}

}  // namespace
}  // namespace tovak::test::hold_watch
