// `view` commands of the linux build: it cannot capture a screen, so `view
// serve` stops before printing anything; `open` and `status` work as anywhere.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "isolated_env.h"
#include "json_output.h"
#include "loopback_server.h"
#include "text.h"

using namespace tovak::test;
using nlohmann::json;

class CliView : public IsolatedEnv {};

TEST_F(CliView, ServeFailsBeforePrintingWhenTheScreenCannotBeCaptured) {
    std::string port = std::to_string(free_loopback_port());
    ProcessResult r = run_tovak({"view", "serve", "--port", port});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: Screen capture requires Windows\n");

    // a port another program listens on
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::string busy = std::to_string(ntohs(a.sin_port));
    r = run_tovak({"-j", "remote", "serve", "--port", busy, "--no-auth"});
    ::close(fd);
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    json j = parse_output(r);
    EXPECT_EQ(j["error"].get<std::string>().rfind("Failed to bind remote viewer on 127.0.0.1:" + busy + ": ", 0), 0u)
        << j;
}

TEST_F(CliView, StatusOfAClosedPortAndADirectUrl) {
    std::string port = std::to_string(free_loopback_port());
    ProcessResult r = run_tovak({"-j", "view", "status", "--port", port});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(parse_output(r)["error"], "Remote view server not reachable on 127.0.0.1:" + port);

    r = run_tovak({"-j", "view", "open", " http://10.0.0.9:18900/?token=x ", "--no-open"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    json j = parse_output(r);
    EXPECT_EQ(j["mode"], "direct_url");
    EXPECT_EQ(j["url"], "http://10.0.0.9:18900/?token=x");
    EXPECT_TRUE(j["app_window"].is_null());
    // the audit log keeps the command but not the token inside the address
    std::string log = read_file(storage_dir() / "logs" / "action_history.jsonl");
    EXPECT_NE(log.find("?token=***REDACTED***"), std::string::npos) << log;
    EXPECT_EQ(log.find("token=x"), std::string::npos) << log;
}

TEST_F(CliView, TokensThePageWouldEncodeAreRefused) {
    const std::string port = std::to_string(free_loopback_port());
    const std::string refused = "Error: Invalid --token: use only ASCII letters, digits and '-', '.', '_', '~'\n";
    for (std::vector<std::string> args : {
             std::vector<std::string>{"view", "serve", "--port", port, "--token", "a b"},
             std::vector<std::string>{"view", "open", "127.0.0.1", "--direct", "--token", "p%41ss", "--no-open"},
             std::vector<std::string>{"web", "stream", "--port", port, "--token", "x&y", "--cdp-port", port},
         }) {
        ProcessResult r = run_tovak(args);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, refused) << describe(r);
    }
}

TEST_F(CliView, StreamFailsBeforePrintingWithoutABrowser) {
    const std::string cdp = std::to_string(free_loopback_port());
    ProcessResult r = run_tovak({"browser", "stream", "--port", std::to_string(free_loopback_port())}, {}, std::chrono::seconds(30),
                                {{"TOVAK_CDP_PORT", cdp}});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: CDP port " + cdp + " is not listening on 127.0.0.1\n");
}

TEST_F(CliView, DirectHostThatIsDownStillAnswers) {
    std::string port = std::to_string(free_loopback_port());
    ProcessResult r = run_tovak({"-j", "view", "open", "127.0.0.1", "--direct", "--remote-port", port, "--token", "tk",
                                 "--no-open"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    json j = parse_output(r);
    EXPECT_EQ(j["mode"], "direct_host");
    EXPECT_EQ(j["url"], "http://127.0.0.1:" + port + "/?token=tk");
    EXPECT_EQ(j["host"], "127.0.0.1");
    EXPECT_EQ(j["token"], "tk");
    EXPECT_TRUE(j["health"].is_null());
    EXPECT_TRUE(j["app_window"].is_null());
}

// A tunnel needs an SSH client: without one on the search path the error says
// to install it.
TEST_F(CliView, TunnelWithoutAnSshClientSaysToInstallOne) {
    const std::filesystem::path empty = dir() / "no-tools";
    std::filesystem::create_directories(empty);
    ProcessResult r = run_tovak({"view", "open", "server.invalid", "--user", "me", "--local-port",
                                 std::to_string(free_loopback_port()), "--no-open"},
                                {}, std::chrono::seconds(30), {{"PATH", empty.string()}});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(r.err, "Error: Failed to start 'ssh': No such file or directory (os error 2): no SSH client (`ssh`) is "
                     "on the search path; install the OpenSSH client (on Windows: Settings > System > Optional "
                     "features > OpenSSH Client) and run the command again, or reach a viewer server that is open to "
                     "you with --direct\n")
        << describe(r);
}
