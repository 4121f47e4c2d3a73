#include "core/view/open.h"

#include <cstdio>
#include <filesystem>
#include <thread>

#include "backend/browser.h"
#include "backend/process.h"
#include "backend/search_path.h"
#include "backend/user_env.h"
#include "core/view/viewer.h"
#include "support/error.h"
#include "support/paths.h"
#include "support/shell_words.h"
#include "support/unicode.h"

namespace tovak::view {

namespace {

constexpr auto kTunnelDeadline = std::chrono::seconds(12);
constexpr auto kTunnelRetry = std::chrono::milliseconds(180);

std::string two_decimals(float scale) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(scale));
    return buf;
}

}  // namespace

std::string ssh_destination(const std::string& target, const std::optional<std::string>& user) {
    if (user && !is_blank(*user)) return std::string(trim_unicode(*user)) + "@" + target;
    return target;
}

std::string remote_serve_command(uint16_t remote_port, uint8_t fps, uint8_t quality, float scale,
                                 const std::string& token) {
    return std::string("PATH=\"$HOME/") + kRemoteProgramFolder + ":$PATH\" tovak view serve --bind 127.0.0.1 --port " +
           std::to_string(remote_port) + " --fps " + std::to_string(fps) + " --quality " + std::to_string(quality) +
           " --scale " + two_decimals(scale) + " --token " + quote_shell_word(token);
}

std::vector<std::string> ssh_tunnel_args(const std::string& destination, std::optional<uint16_t> ssh_port,
                                         uint16_t local_port, uint16_t remote_port, const std::string& remote_command) {
    std::vector<std::string> args{"-o", "ExitOnForwardFailure=yes", "-o", "StrictHostKeyChecking=accept-new"};
    if (ssh_port) {
        args.push_back("-p");
        args.push_back(std::to_string(*ssh_port));
    }
    args.push_back("-L");
    args.push_back("127.0.0.1:" + std::to_string(local_port) + ":127.0.0.1:" + std::to_string(remote_port));
    args.push_back(destination);
    args.push_back(remote_command);
    return args;
}

std::vector<std::string> app_window_args(const std::string& url, const std::string& profile_dir) {
    return {"--app=" + url, "--user-data-dir=" + profile_dir, "--no-first-run", "--no-default-browser-check",
            "--window-size=1280,840"};
}

Json open_viewer_app_window(const std::string& url) {
    if (auto browser = win32::find_installed_browser()) {
        fs::path profile = to_path(win32::profile_folder().value_or(".")) / ".quillon" / "remote-viewer-app";
        std::error_code ec;
        fs::create_directories(profile, ec);
        uint32_t pid = win32::spawn_detached(*browser, app_window_args(url, path_text(profile)));
        return Json{{"opened_with", *browser}, {"pid", pid}, {"url", url}};
    }
    // cmd.exe would run anything after a shell metacharacter in the address.
    if (url.find_first_of("&|<>^%\"() \t\r\n") != std::string::npos)
        throw Error("Cannot open '" + url + "' through cmd.exe: the address holds shell metacharacters");
    uint32_t pid = win32::spawn_detached("cmd.exe", {"/c", "start", "", url});
    return Json{{"opened_with", "shell_start"}, {"pid", pid}, {"url", url}};
}

Json open_remote_viewer(const std::string& raw_target, const std::optional<std::string>& user,
                        std::optional<uint16_t> ssh_port, uint16_t remote_port, uint16_t local_port, uint8_t fps,
                        uint8_t quality, float scale, bool direct, const std::optional<std::string>& given_token,
                        bool no_open) {
    const std::string target(trim_unicode(raw_target));
    if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) {
        Json app = no_open ? Json(nullptr) : open_viewer_app_window(target);
        return Json{{"mode", "direct_url"}, {"url", target}, {"app_window", app}};
    }
    if (given_token && !given_token->empty()) check_token(given_token);
    const std::string token = given_token && !given_token->empty() ? *given_token : generate_access_token();

    if (direct) {
        std::string url = "http://" + target + ":" + std::to_string(remote_port) + "/?token=" + token;
        Json health = nullptr;
        try {
            health = probe_viewer_health(target, remote_port);
        } catch (const std::exception&) {
        }
        Json app = no_open ? Json(nullptr) : open_viewer_app_window(url);
        return Json{{"mode", "direct_host"}, {"url", url},       {"host", target},      {"port", remote_port},
                    {"token", token},        {"health", health}, {"app_window", app}};
    }

    const std::string destination = ssh_destination(target, user);
    // ssh would read a leading hyphen as one of its own options.
    if (destination.empty() || destination[0] == '-') throw Error("Invalid SSH destination '" + destination + "'");
    // The tunnel counts as up once the local port answers: a server already
    // there would be taken for it and handed the token, while ssh gives up
    // on the port it cannot bind.
    if (port_answers("127.0.0.1", local_port))
        throw Error("Local port " + std::to_string(local_port) +
                    " is already in use on 127.0.0.1: choose another --local-port");
    const std::optional<std::string> found = win32::find_on_path("ssh");
    const std::string ssh = found.value_or("ssh");
    auto args = ssh_tunnel_args(destination, ssh_port, local_port, remote_port,
                                remote_serve_command(remote_port, fps, quality, scale, token));
    const auto started = std::chrono::steady_clock::now();
    uint32_t pid = 0;
    try {
        pid = win32::spawn_detached(ssh, args);
    } catch (const Error& e) {
        if (found) throw;
        throw Error::wrap(Error("no SSH client (`ssh`) is on the search path; install the OpenSSH client (on "
                                "Windows: Settings > System > Optional features > OpenSSH Client) and run the "
                                "command again, or reach a viewer server that is open to you with --direct"),
                          e.full_message());
    }

    Json health;
    while (true) {
        try {
            health = probe_viewer_health("127.0.0.1", local_port);
            break;
        } catch (const std::exception&) {
        }
        if (std::chrono::steady_clock::now() - started >= kTunnelDeadline)
            throw Error("SSH tunnel (PID " + std::to_string(pid) + ") did not expose viewer on 127.0.0.1:" +
                        std::to_string(local_port) + " within 12s. Ensure SSH key or askpass works for " +
                        destination + " and remote tovak is in ~/" + kRemoteProgramFolder + "/.");
        std::this_thread::sleep_for(kTunnelRetry);
    }
    std::string url = "http://127.0.0.1:" + std::to_string(local_port) + "/?token=" + token;
    Json app = no_open ? Json(nullptr) : open_viewer_app_window(url);
    return Json{{"mode", "ssh_tunnel"},       {"url", url},          {"target", destination},
                {"local_port", local_port},   {"remote_port", remote_port}, {"tunnel_pid", pid},
                {"token", token},             {"health", health},    {"app_window", app}};
}

}  // namespace tovak::view
