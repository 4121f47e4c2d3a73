#pragma once
// `view open` and `view status`: reaching a viewer directly or through an
// SSH tunnel, probing its health and showing it in a browser app window.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"

namespace tovak::view {

// The health document of the viewer at host:port. Throws
// "Remote view server not reachable on {host}:{port}" when no TCP connection
// opens within 400 ms, the HTTP client's error for a failed GET, or the JSON
// reader's error for a body that is not JSON.
Json probe_viewer_health(const std::string& host, uint16_t port);

// Whether a TCP connection to host:port opens within 400 ms.
bool port_answers(const std::string& host, uint16_t port);

// Opens the address in a browser app window (or through the shell when no
// browser is found): {opened_with, pid, url}.
Json open_viewer_app_window(const std::string& url);

Json open_remote_viewer(const std::string& target, const std::optional<std::string>& user,
                        std::optional<uint16_t> ssh_port, uint16_t remote_port, uint16_t local_port, uint8_t fps,
                        uint8_t quality, float scale, bool direct, const std::optional<std::string>& token,
                        bool no_open);

// --- pure parts ---

// The per-user folder under the remote home where tovak is expected.
inline constexpr const char* kRemoteProgramFolder = ".tovak/bin";

// "user@target" for a non-blank user, else the target.
std::string ssh_destination(const std::string& target, const std::optional<std::string>& user);
// The command the remote host runs: its own PATH first, then `view serve`.
std::string remote_serve_command(uint16_t remote_port, uint8_t fps, uint8_t quality, float scale,
                                 const std::string& token);
// The SSH client's arguments for the tunnel.
std::vector<std::string> ssh_tunnel_args(const std::string& destination, std::optional<uint16_t> ssh_port,
                                         uint16_t local_port, uint16_t remote_port, const std::string& remote_command);
// The browser's arguments for the app window.
std::vector<std::string> app_window_args(const std::string& url, const std::string& profile_dir);

}  // namespace tovak::view
