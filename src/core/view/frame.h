#pragma once
// The frame pipeline of the desktop viewer: capture, downscale, change key,
// JPEG, and publication of the newest frame in the shared state.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "backend/screen.h"
#include "core/view/viewer.h"

namespace tovak::view {

// A downscaled picture: packed RGB, rows top-down.
struct RgbPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};

// Takes one capture of the shown display; throws tovak::Error on failure.
using FrameSource = std::function<win32::ScreenCapture()>;

// Nearest-neighbour downscale by `factor` (clamped to 0.25..1, NaN as 0.25)
// dropping alpha. A zero size or a short buffer gives a 0x0 picture.
RgbPicture downscale_rgba_to_rgb(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, float factor);

// FNV-1a 64 over every 64th byte, XOR the byte length.
uint64_t change_key(const uint8_t* bytes, size_t size);
inline uint64_t change_key(const RgbPicture& picture) { return change_key(picture.rgb.data(), picture.rgb.size()); }

// The JPEG of the picture at `quality` (clamped to 15..95). Throws
// "JPEG encode failed" over the encoder's message.
std::vector<uint8_t> encode_jpeg_frame(const RgbPicture& picture, uint8_t quality);

// Width and height (big-endian 32-bit each), then the JPEG bytes.
std::vector<uint8_t> frame_message(uint32_t width, uint32_t height, const std::vector<uint8_t>& jpeg);

// One cycle of the frame thread after the refresh flag was taken. `counter`
// counts cycles since the last send attempt. Returns true when a frame was
// published. Capture and encoding failures are swallowed.
bool frame_cycle(const FrameSource& source, ViewerSharedState& state, bool forced, uint32_t& counter);

// Period of one cycle: 1000 / max(fps, 2) ms.
std::chrono::milliseconds frame_period(uint8_t fps);

// The frame thread's body: one frame at once, then cycles paced by the fps
// setting until `stopping`. Nothing more is captured while no client is connected.
void desktop_frame_thread(FrameSource source, ViewerSharedState& state);

// The capture of display `monitor` (else the primary display).
FrameSource display_frame_source(std::optional<uint64_t> monitor);

}  // namespace tovak::view
