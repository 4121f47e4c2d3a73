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
    downscale_rgba_into(pixels, width, height, factor, out);
    return out;
}

void downscale_rgba_into(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, float factor,
                         RgbPicture& out) {
    out.width = out.height = 0;
    out.rgb.clear();
    if (width == 0 || height == 0 || pixels.size() / 4 / width < height) return;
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
        return;
    }
    float xr = static_cast<float>(width) / static_cast<float>(tw);
    float yr = static_cast<float>(height) / static_cast<float>(th);
    thread_local std::vector<uint32_t> cols;
    cols.resize(tw);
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

// Encodes straight into the message after its header, and hands the buffer
// over under the lock without copying. The message is reserved at the last
// one's size and a bit, so the encoder's output seldom has to move.
void publish(ViewerSharedState& state, const win32::ScreenCapture& cap, const RgbPicture& pic, uint64_t key,
             size_t& last_size) {
    std::vector<uint8_t> message = frame_message(cap.width, cap.height, {});
    message.reserve(std::max(last_size + last_size / 8, size_t(pic.width) * pic.height / 4) + 8);
    with_context("JPEG encode failed", [&] {
        jpeg::encode_rgb_append(pic.rgb.data(), pic.width, pic.height, clamp_quality(state.settings.quality.load()),
                                message);
    });
    last_size = message.size();
    publish_frame(state, std::move(message), key, cap.width, cap.height, false, cap.bounds.x, cap.bounds.y);
}

float scale_factor(const ViewerSharedState& state) {
    return static_cast<float>(state.settings.scale_percent.load()) / 100.0f;
}

}  // namespace

bool frame_cycle(const FrameSource& source, ViewerSharedState& state, bool forced, FrameWork& work) {
    try {
        source(work.capture);
    } catch (const std::exception&) {
        return false;  // try again next cycle
    }
    const win32::ScreenCapture& cap = work.capture;
    RgbPicture& pic = work.picture;
    downscale_rgba_into(cap.pixels, cap.width, cap.height, scale_factor(state), pic);
    uint64_t key = change_key(pic);
    uint64_t last;
    {
        std::lock_guard lock(state.frame_mutex);
        last = state.frame_slot.hash;
    }
    ++work.counter;
    // The key samples every 64th byte, so a small change (a caret, a typed
    // letter) can leave it equal: a full comparison decides, and costs far
    // less than an encoding.
    bool changed = key != last || (work.published_known && (pic.width != work.published.width ||
                                                             pic.height != work.published.height ||
                                                             pic.rgb != work.published.rgb));
    if (work.counter < 20 && !forced && !changed) return false;
    work.counter = 0;
    try {
        publish(state, cap, pic, key, work.message_size);
    } catch (const std::exception&) {
        work.published_known = false;  // the slot still holds an older frame
        return false;                  // clients keep the last frame
    }
    std::swap(work.published, work.picture);
    work.published_known = true;
    return true;
}

std::chrono::milliseconds frame_period(uint8_t fps) { return std::chrono::milliseconds(1000 / std::max<int>(fps, 2)); }

std::chrono::steady_clock::duration pacing_sleep(std::chrono::steady_clock::duration remaining) {
    return std::clamp<std::chrono::steady_clock::duration>(remaining, std::chrono::steady_clock::duration::zero(),
                                                           std::chrono::milliseconds(8));
}

void desktop_frame_thread(FrameSource source, ViewerSharedState& state) {
    using clock = std::chrono::steady_clock;
    FrameWork work;
    // The first frame is taken at once, so the first client finds one.
    frame_cycle(source, state, true, work);
    while (!state.stopping.load()) {
        auto start = clock::now();
        // Capturing for nobody costs a good part of a core; a client that
        // connects sets `refresh`, which starts the next cycle at once.
        if (state.client_count.load() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
            continue;
        }
        bool forced = state.refresh.exchange(false);
        frame_cycle(source, state, forced, work);
        // The period counts from the cycle's start: capture and encoding
        // are part of it, and a slow cycle is followed by no wait at all.
        auto end = start + frame_period(state.settings.fps.load());
        for (auto now = clock::now(); now < end && !state.refresh.load() && !state.stopping.load(); now = clock::now())
            std::this_thread::sleep_for(pacing_sleep(end - now));
    }
}

FrameSource display_frame_source(std::optional<uint64_t> monitor) {
    auto grabber = std::make_shared<win32::DisplayGrabber>(monitor);
    return [grabber](win32::ScreenCapture& out) { grabber->grab(out); };
}

}  // namespace tovak::view
