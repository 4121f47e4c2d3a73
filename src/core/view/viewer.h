#pragma once
// The desktop viewer's shared state and the small pure pieces around it:
// settings clamps, the access token, the viewer address and the documents
// that `view serve` and `/health` print.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace tovak::view {

// The newest published frame.
struct FrameSlot {
    std::vector<uint8_t> frame;  // FrameMessage bytes; empty until the first frame
    uint64_t seq = 0;            // frames published so far
    uint64_t hash = 0;           // change key of the newest frame's picture
    uint32_t width = 0;          // captured area, before downscaling
    uint32_t height = 0;
};

// Streaming settings, changed by any client and read by the frame thread every cycle.
struct ViewerSettings {
    std::atomic<uint8_t> fps{15};
    std::atomic<uint8_t> quality{50};
    std::atomic<uint8_t> scale_percent{75};
};

// Made once per server; the frame thread and every connection thread hold it.
struct ViewerSharedState {
    std::mutex frame_mutex;  // guards frame_slot only; never held during I/O or encoding
    FrameSlot frame_slot;
    std::atomic<bool> refresh{true};
    ViewerSettings settings;
    std::atomic<uint64_t> client_count{0};
    // Set only by an embedding test to wind the threads down; a real server
    // runs until the process ends.
    std::atomic<bool> stopping{false};
};

// Start-value clamps.
uint8_t clamp_fps(uint64_t fps);          // 2..30
uint8_t clamp_quality(uint64_t quality);  // 15..95
// round(clamp(scale, 0.25, 1.0) * 100), NaN counting as 0.25.
uint8_t scale_percent_from(float scale);

// A fresh access token: 24 lower-case hexadecimal characters from the
// system's random source.
std::string generate_access_token();

// Byte-for-byte equality whose running time does not depend on where the
// texts first differ.
bool tokens_equal(std::string_view a, std::string_view b);

// The `token` query parameter of a request target (no percent-decoding);
// none when there is no such pair.
std::optional<std::string> query_token_param(std::string_view target);

// "http://host:port/?token=..." ("0.0.0.0" shown as 127.0.0.1), or without
// the query when there is no token.
std::string viewer_address(const std::string& bind, uint16_t port, const std::optional<std::string>& token);

// The document `view serve` prints once it is ready to serve.
Json startup_document(const std::string& bind, uint16_t port, const ViewerSharedState& state,
                      const std::optional<std::string>& token);

// The `/health` body.
Json health_document(ViewerSharedState& state, int64_t active_displays);

// The token `view serve` uses: none with no_auth, else the given non-empty
// token, else a generated one.
std::optional<std::string> effective_token(const std::optional<std::string>& token, bool no_auth);

}  // namespace tovak::view
