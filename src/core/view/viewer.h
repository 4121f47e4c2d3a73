#pragma once
// The viewers' shared state and the small pure pieces around it: settings
// clamps, the access token, the checks of a WebSocket upgrade, the viewer
// address and the documents that `view serve` and `/health` print.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace tovak::view {

// One published FrameMessage. Immutable once published, so every client
// sends the same bytes without copying them.
using FrameBytes = std::shared_ptr<const std::vector<uint8_t>>;

// The newest published frame.
struct FrameSlot {
    FrameBytes frame;    // null until the first frame
    uint64_t seq = 0;    // frames published so far
    uint64_t hash = 0;   // change key of the newest frame's picture
    uint32_t width = 0;  // captured area, before downscaling
    uint32_t height = 0;
    int32_t left = 0;    // desktop position of the captured area's top-left corner
    int32_t top = 0;
};

// Streaming settings, changed by any client and read by the frame thread every cycle.
struct ViewerSettings {
    std::atomic<uint8_t> fps{15};
    std::atomic<uint8_t> quality{50};
    std::atomic<uint8_t> scale_percent{75};
};

// Callbacks run whenever a frame is published (the WebSocket sessions wake
// on them instead of polling the slot).
class FrameWaiters {
public:
    uint64_t add(std::function<void()> wake);
    // Once remove() returns, that callback is not running and never runs again.
    void remove(uint64_t id);
    void notify();

private:
    std::mutex mutex_;
    std::map<uint64_t, std::function<void()>> waiters_;
    uint64_t next_ = 1;
};

// Made once per server; the frame thread and every connection thread hold it.
struct ViewerSharedState {
    std::mutex frame_mutex;  // guards frame_slot only; never held during I/O or encoding
    FrameSlot frame_slot;
    std::atomic<bool> refresh{true};
    ViewerSettings settings;
    std::atomic<uint64_t> client_count{0};
    FrameWaiters waiters;
    // Set (request_stop) when the server stops: the frame thread and the
    // sessions wind down.
    std::atomic<bool> stopping{false};
};

// Publishes a frame: seq 1 when `first`, else one more; then wakes the
// sessions. `left`, `top`: where the captured area lies on the desktop.
void publish_frame(ViewerSharedState& state, std::vector<uint8_t> message, uint64_t key, uint32_t width,
                   uint32_t height, bool first, int32_t left = 0, int32_t top = 0);

// Winds down the frame thread and every session.
void request_stop(ViewerSharedState& state);

// Start-value clamps.
uint8_t clamp_fps(uint64_t fps);          // 2..30
uint8_t clamp_quality(uint64_t quality);  // 15..95
// round(clamp(scale, 0.25, 1.0) * 100), NaN counting as 0.25.
uint8_t scale_percent_from(float scale);

// A fresh access token: 24 lower-case hexadecimal characters from the
// system's random source.
std::string generate_access_token();

// True when the token reads the same in a URL, percent-encoded by the page
// or not: ASCII letters, digits and "-._~" only.
bool token_is_url_safe(std::string_view token);
// Throws when a given token is not url-safe (without echoing it: it is a secret).
void check_token(const std::optional<std::string>& token);

// Byte-for-byte equality whose running time does not depend on where the
// texts first differ.
bool tokens_equal(std::string_view a, std::string_view b);

// The `token` query parameter of a request target (no percent-decoding);
// none when there is no such pair.
std::optional<std::string> query_token_param(std::string_view target);

// Whether a WebSocket upgrade may proceed. A browser always sends `Origin`:
// it must name the host the request went to, so no page of another site can
// drive the viewer. Without a token the `Host` must also be one this server
// answers to (an address, "localhost" or the bind text), which defeats DNS
// rebinding. Clients that send no Origin (not browsers) pass.
bool upgrade_allowed(const std::optional<std::string>& origin, const std::optional<std::string>& host,
                     bool has_token, const std::string& bind);

// A client message as JSON: discarded when it is not JSON or nests deeper
// than a viewer message ever does (deep nesting would exhaust the stack of
// whatever walks the value).
Json parse_client_message(std::string_view text);

// A message field that is an integer literal (no fraction, no exponent)
// within the signed 64-bit range; none otherwise.
std::optional<int64_t> integer_field(const Json& message, const char* name);
// A message field that is a string; none otherwise.
std::optional<std::string> string_field(const Json& message, const char* name);

// "http://host:port/?token=..." ("0.0.0.0" shown as 127.0.0.1), or without
// the query when there is no token.
std::string viewer_address(const std::string& bind, uint16_t port, const std::optional<std::string>& token);

// The document `view serve` prints once it is ready to serve.
Json startup_document(const std::string& bind, uint16_t port, const ViewerSharedState& state,
                      const std::optional<std::string>& token);

// The `/health` body.
Json health_document(ViewerSharedState& state, int64_t active_displays);

// The token a server uses: none with no_auth, else the given non-empty
// token, else a generated one. Throws for a token that is not url-safe.
std::optional<std::string> effective_token(const std::optional<std::string>& token, bool no_auth);

}  // namespace tovak::view
