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

// Takes one capture of the shown display into the given capture, reusing its
// buffer; throws tovak::Error on failure.
using FrameSource = std::function<void(win32::ScreenCapture&)>;

// What the frame thread keeps from cycle to cycle: its buffers, reused so a
// steady stream allocates nothing but the published messages.
struct FrameWork {
    uint32_t counter = 0;  // cycles since the last send attempt
    win32::ScreenCapture capture;
    RgbPicture picture;    // this cycle's downscaled picture
    RgbPicture published;  // the picture of the last frame published through this work
    bool published_known = false;  // whether `published` holds it
    size_t message_size = 0;       // bytes of the last message built
};

// Nearest-neighbour downscale by `factor` (clamped to 0.25..1, NaN as 0.25)
// dropping alpha. A zero size or a short buffer gives a 0x0 picture.
RgbPicture downscale_rgba_to_rgb(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, float factor);
// The same into `out`, reusing its buffer.
void downscale_rgba_into(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, float factor,
                         RgbPicture& out);

// FNV-1a 64 over every 64th byte, XOR the byte length.
uint64_t change_key(const uint8_t* bytes, size_t size);
inline uint64_t change_key(const RgbPicture& picture) { return change_key(picture.rgb.data(), picture.rgb.size()); }

// The JPEG of the picture at `quality` (clamped to 15..95). Throws
// "JPEG encode failed" over the encoder's message.
std::vector<uint8_t> encode_jpeg_frame(const RgbPicture& picture, uint8_t quality);

// Width and height (big-endian 32-bit each), then the JPEG bytes.
std::vector<uint8_t> frame_message(uint32_t width, uint32_t height, const std::vector<uint8_t>& jpeg);

// One cycle of the frame thread after the refresh flag was taken. A frame is
// published when forced, on every 20th cycle, or when the picture differs
// from the last one published (compared in full when `work` published it, so
// a change the change key does not sample is not lost; by the key otherwise).
// Returns true when a frame was published. Capture and encoding failures are
// swallowed.
bool frame_cycle(const FrameSource& source, ViewerSharedState& state, bool forced, FrameWork& work);

// Period of one cycle: 1000 / max(fps, 2) ms.
std::chrono::milliseconds frame_period(uint8_t fps);

// How long the frame thread sleeps before it looks at the clock and the
// refresh flag again: 8 ms, or less when the period ends sooner, so the
// preset rate is kept rather than rounded down to 8 ms steps.
std::chrono::steady_clock::duration pacing_sleep(std::chrono::steady_clock::duration remaining);

// The frame thread's body: one frame at once, then cycles paced by the fps
// setting until `stopping`. Nothing more is captured while no client is connected.
void desktop_frame_thread(FrameSource source, ViewerSharedState& state);

// The capture of display `monitor` (else the primary display).
FrameSource display_frame_source(std::optional<uint64_t> monitor);

}  // namespace tovak::view
