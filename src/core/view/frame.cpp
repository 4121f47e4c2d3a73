#include "core/view/frame.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "backend/jpeg.h"
#include "support/error.h"

namespace tovak::view {

namespace {

uint32_t scaled_size(float f, uint32_t size) {
    double v = std::round(static_cast<double>(f) * size);
    uint32_t t = v <= 0 ? 0 : v >= 4294967295.0 ? 0xffffffffu : static_cast<uint32_t>(v);
    return std::clamp<uint32_t>(t, 1, size);
}

}  // namespace

RgbPicture downscale_rgba_to_rgb(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, float factor) {
    RgbPicture out;
    if (width == 0 || height == 0 || pixels.size() / 4 / width < height) return out;
    float f = std::isnan(factor) ? 0.25f : std::clamp(factor, 0.25f, 1.0f);
    uint32_t tw = scaled_size(f, width), th = scaled_size(f, height);
    out.width = tw;
    out.height = th;
    out.rgb.resize(size_t(tw) * th * 3);
    uint8_t* dst = out.rgb.data();
    if (tw == width && th == height) {
        const uint8_t* src = pixels.data();
        for (size_t i = 0, n = size_t(width) * height; i < n; ++i, src += 4, dst += 3) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
        return out;
    }
    float xr = static_cast<float>(width) / static_cast<float>(tw);
    float yr = static_cast<float>(height) / static_cast<float>(th);
    std::vector<uint32_t> cols(tw);
    for (uint32_t c = 0; c < tw; ++c) cols[c] = std::min(static_cast<uint32_t>(static_cast<float>(c) * xr), width - 1);
    for (uint32_t r = 0; r < th; ++r) {
        uint32_t sr = std::min(static_cast<uint32_t>(static_cast<float>(r) * yr), height - 1);
        const uint8_t* row = pixels.data() + size_t(sr) * width * 4;
        for (uint32_t c = 0; c < tw; ++c, dst += 3) {
            const uint8_t* p = row + size_t(cols[c]) * 4;
            dst[0] = p[0];
            dst[1] = p[1];
            dst[2] = p[2];
        }
    }
    return out;
}

uint64_t change_key(const uint8_t* bytes, size_t size) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; i += 64) {
        h ^= bytes[i];
        h *= 0x100000001b3ull;
    }
    return h ^ static_cast<uint64_t>(size);
}

std::vector<uint8_t> encode_jpeg_frame(const RgbPicture& picture, uint8_t quality) {
    return with_context("JPEG encode failed", [&] {
        return jpeg::encode_rgb(picture.rgb.data(), picture.width, picture.height, clamp_quality(quality));
    });
}

std::vector<uint8_t> frame_message(uint32_t width, uint32_t height, const std::vector<uint8_t>& jpeg) {
    std::vector<uint8_t> out;
    out.reserve(8 + jpeg.size());
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
    out.insert(out.end(), jpeg.begin(), jpeg.end());
    return out;
}

namespace {

// Encodes and publishes; the buffer is handed over under the lock without copying.
void publish(ViewerSharedState& state, const win32::ScreenCapture& cap, const RgbPicture& pic, uint64_t key,
             bool first) {
    auto message = frame_message(cap.width, cap.height, encode_jpeg_frame(pic, state.settings.quality.load()));
    publish_frame(state, std::move(message), key, cap.width, cap.height, first);
}

}  // namespace

bool frame_cycle(const FrameSource& source, ViewerSharedState& state, bool forced, uint32_t& counter) {
    win32::ScreenCapture cap;
    try {
        cap = source();
    } catch (const std::exception&) {
        return false;  // try again next cycle
    }
    RgbPicture pic = downscale_rgba_to_rgb(cap.pixels, cap.width, cap.height,
                                           static_cast<float>(state.settings.scale_percent.load()) / 100.0f);
    uint64_t key = change_key(pic);
    uint64_t last;
    {
        std::lock_guard lock(state.frame_mutex);
        last = state.frame_slot.hash;
    }
    ++counter;
    if (counter < 20 && !forced && key == last) return false;
    counter = 0;
    try {
        publish(state, cap, pic, key, false);
    } catch (const std::exception&) {
        return false;  // clients keep the last frame
    }
    return true;
}

std::chrono::milliseconds frame_period(uint8_t fps) { return std::chrono::milliseconds(1000 / std::max<int>(fps, 2)); }

void desktop_frame_thread(FrameSource source, ViewerSharedState& state) {
    using clock = std::chrono::steady_clock;
    uint32_t counter = 0;
    // The first frame is taken at once, so the first client finds one.
    frame_cycle(source, state, true, counter);
    while (!state.stopping.load()) {
        auto start = clock::now();
        // Capturing for nobody costs a good part of a core; a client that
        // connects sets `refresh`, which starts the next cycle at once.
        if (state.client_count.load() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
            continue;
        }
        bool forced = state.refresh.exchange(false);
        frame_cycle(source, state, forced, counter);
        auto period = frame_period(state.settings.fps.load());
        while (clock::now() - start < period && !state.refresh.load() && !state.stopping.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
}

FrameSource display_frame_source(std::optional<uint64_t> monitor) {
    return [monitor] { return win32::capture_screen(monitor, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false); };
}

}  // namespace tovak::view
