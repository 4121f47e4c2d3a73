// Downscaling, change key, frame message and the frame thread's publish decisions.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/view/frame.h"
#include "error_text.h"

namespace tovak::view {
namespace {

using test::error_of;

win32::ScreenCapture capture(uint32_t w, uint32_t h, uint8_t seed = 0) {
    win32::ScreenCapture c;
    c.width = w;
    c.height = h;
    c.pixels.resize(size_t(w) * h * 4);
    for (size_t i = 0; i < c.pixels.size(); ++i) c.pixels[i] = static_cast<uint8_t>((i * 7 + seed) & 0xff);
    return c;
}

TEST(ViewDownscale, SizesFollowTheRoundedFactor) {
    struct Case {
        uint32_t w, h;
        float factor;
        uint32_t tw, th;
    } cases[] = {
        {1920, 1080, 0.75f, 1440, 810}, {3, 3, 0.25f, 1, 1},   {100, 50, 0.1f, 25, 13},
        {100, 50, 3.0f, 100, 50},       {10, 10, NAN, 3, 3},    {1, 1, 0.25f, 1, 1},
    };
    for (const auto& c : cases) {
        auto cap = capture(c.w, c.h);
        RgbPicture p = downscale_rgba_to_rgb(cap.pixels, c.w, c.h, c.factor);
        EXPECT_EQ(p.width, c.tw) << c.w << "x" << c.h << " @" << c.factor;
        EXPECT_EQ(p.height, c.th);
        EXPECT_EQ(p.rgb.size(), size_t(c.tw) * c.th * 3);
    }
}

TEST(ViewDownscale, SamplesNearestSourcePixelAndDropsAlpha) {
    auto cap = capture(3, 3);
    RgbPicture one = downscale_rgba_to_rgb(cap.pixels, 3, 3, 0.25f);
    EXPECT_EQ(one.rgb, (std::vector<uint8_t>{cap.pixels[0], cap.pixels[1], cap.pixels[2]}));

    RgbPicture same = downscale_rgba_to_rgb(cap.pixels, 3, 3, 1.0f);
    ASSERT_EQ(same.rgb.size(), 27u);
    for (size_t i = 0; i < 9; ++i)
        for (size_t k = 0; k < 3; ++k) EXPECT_EQ(same.rgb[i * 3 + k], cap.pixels[i * 4 + k]);

    // 4x2 at 0.5: columns 0 and 2 of row 0
    auto wide = capture(4, 2);
    RgbPicture half = downscale_rgba_to_rgb(wide.pixels, 4, 2, 0.5f);
    ASSERT_EQ(half.width, 2u);
    ASSERT_EQ(half.height, 1u);
    EXPECT_EQ(half.rgb[3], wide.pixels[8]);
}

TEST(ViewDownscale, ShortOrEmptyInputGivesEmptyPicture) {
    auto cap = capture(4, 4);
    cap.pixels.pop_back();
    EXPECT_EQ(downscale_rgba_to_rgb(cap.pixels, 4, 4, 1.0f).width, 0u);
    EXPECT_TRUE(downscale_rgba_to_rgb({}, 0, 5, 1.0f).rgb.empty());
}

TEST(ViewChangeKey, SamplesEvery64thByteAndTheLength) {
    RgbPicture empty;
    EXPECT_EQ(change_key(empty), 0xcbf29ce484222325ull);
    RgbPicture a{1, 1, {1, 2, 3}};
    // FNV-1a of the single byte 1, XOR length 3
    EXPECT_EQ(change_key(a), ((0xcbf29ce484222325ull ^ 1) * 0x100000001b3ull) ^ 3);

    RgbPicture big{64, 2, std::vector<uint8_t>(64 * 2 * 3, 9)};
    uint64_t base = change_key(big);
    big.rgb[1] = 200;  // not sampled
    EXPECT_EQ(change_key(big), base);
    big.rgb[64] = 200;  // sampled
    EXPECT_NE(change_key(big), base);
    big.rgb.push_back(0);  // a longer picture differs by its length alone
    EXPECT_NE(change_key(big), base);
}

TEST(ViewJpeg, FrameMessageCarriesCaptureSizeAndJpeg) {
    auto cap = capture(64, 48);
    RgbPicture p = downscale_rgba_to_rgb(cap.pixels, 64, 48, 0.5f);
    auto jpeg = encode_jpeg_frame(p, 100);
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    auto msg = frame_message(1920, 1080, jpeg);
    ASSERT_EQ(msg.size(), jpeg.size() + 8);
    EXPECT_EQ((std::vector<uint8_t>(msg.begin(), msg.begin() + 8)),
              (std::vector<uint8_t>{0, 0, 0x07, 0x80, 0, 0, 0x04, 0x38}));
    EXPECT_EQ(msg[8], 0xFF);

    EXPECT_EQ(error_of([] { encode_jpeg_frame(RgbPicture{}, 50); }).rfind("JPEG encode failed: ", 0), 0u);
}

class ViewFrameCycle : public ::testing::Test {
protected:
    ViewerSharedState state;
    win32::ScreenCapture shown = capture(32, 16);
    std::atomic<int> captures = 0;
    bool fail = false;
    FrameSource source = [this](win32::ScreenCapture& out) {
        ++captures;
        if (fail) throw Error("capture gone");
        out = shown;
    };
    FrameWork work;
};

TEST_F(ViewFrameCycle, UnchangedPictureIsSentEveryTwentiethCycle) {
    ASSERT_TRUE(frame_cycle(source, state, true, work));
    EXPECT_EQ(state.frame_slot.seq, 1u);
    EXPECT_EQ(state.frame_slot.width, 32u);
    for (int i = 1; i < 20; ++i) EXPECT_FALSE(frame_cycle(source, state, false, work)) << i;
    EXPECT_TRUE(frame_cycle(source, state, false, work));
    EXPECT_EQ(state.frame_slot.seq, 2u);
    EXPECT_EQ(work.counter, 0u);
    // and again after the next 19 quiet cycles: nothing in between
    for (int i = 1; i < 20; ++i) EXPECT_FALSE(frame_cycle(source, state, false, work)) << i;
    EXPECT_EQ(state.frame_slot.seq, 2u);
}

TEST_F(ViewFrameCycle, ChangeTheKeyDoesNotSampleIsPublishedAtOnce) {
    state.settings.scale_percent = 100;
    ASSERT_TRUE(frame_cycle(source, state, true, work));
    uint64_t key = state.frame_slot.hash;
    shown.pixels[4] ^= 0xff;  // red of the second pixel: picture byte 3, between two samples
    EXPECT_TRUE(frame_cycle(source, state, false, work));
    EXPECT_EQ(state.frame_slot.hash, key);
    EXPECT_EQ(state.frame_slot.seq, 2u);
    EXPECT_FALSE(frame_cycle(source, state, false, work));  // unchanged since
}

TEST_F(ViewFrameCycle, ForcedOrChangedPicturePublishesAtOnce) {
    ASSERT_TRUE(frame_cycle(source, state, true, work));
    EXPECT_TRUE(frame_cycle(source, state, true, work));
    EXPECT_EQ(state.frame_slot.seq, 2u);
    shown = capture(32, 16, 99);
    EXPECT_TRUE(frame_cycle(source, state, false, work));
    EXPECT_EQ(state.frame_slot.seq, 3u);
    // a new scale changes the picture's length, and so the key
    state.settings.scale_percent = 50;
    EXPECT_TRUE(frame_cycle(source, state, false, work));
    EXPECT_EQ(state.frame_slot.width, 32u);  // header keeps the capture size
}

TEST_F(ViewFrameCycle, FailuresPublishNothingAndCaptureFailuresDoNotCount) {
    ASSERT_TRUE(frame_cycle(source, state, true, work));
    work.counter = 5;
    fail = true;
    EXPECT_FALSE(frame_cycle(source, state, true, work));
    EXPECT_EQ(work.counter, 5u);
    fail = false;
    shown.pixels.resize(10);  // too short: 0x0 picture, the encoder refuses
    EXPECT_FALSE(frame_cycle(source, state, true, work));
    EXPECT_EQ(work.counter, 0u);
    EXPECT_EQ(state.frame_slot.seq, 1u);
}

// The server prints its start-up document before any capture: the frame
// thread takes the first frame at once, client or not, and then captures only
// for clients.
TEST_F(ViewFrameCycle, FrameThreadTakesTheFirstFrameWithoutAClient) {
    std::thread thread([this] { desktop_frame_thread(source, state); });
    auto published = [this] {
        std::lock_guard lock(state.frame_mutex);
        return state.frame_slot.seq;
    };
    for (int i = 0; i < 400 && published() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(published(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // several periods at 15 fps
    EXPECT_EQ(captures, 1);
    state.stopping = true;
    thread.join();
}

TEST(ViewFramePeriod, FollowsFps) {
    EXPECT_EQ(frame_period(15).count(), 66);
    EXPECT_EQ(frame_period(30).count(), 33);
    EXPECT_EQ(frame_period(0).count(), 500);
}

TEST(ViewFramePeriod, SleepsEndWithThePeriod) {
    using namespace std::chrono;
    EXPECT_EQ(pacing_sleep(milliseconds(30)), milliseconds(8));
    EXPECT_EQ(pacing_sleep(milliseconds(3)), milliseconds(3));  // not a whole 8 ms past the period
    EXPECT_EQ(pacing_sleep(milliseconds(-2)), steady_clock::duration::zero());
}

}  // namespace
}  // namespace tovak::view
