// The OCR result cache: fingerprint, file format, lookup and store rules.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/watch/cache.h"
#include "support/error.h"
#include "env_guard.h"
#include "scratch_dir.h"

namespace tovak::watch {
namespace {

using test::EnvGuard;
using test::ScratchDir;

OcrLine line(const std::string& ref, const std::string& text) {
    OcrLine l;
    l.ref = ref;
    l.text = text;
    l.rect = make_rect(1, 2, 30, 10);
    l.words = {{text, make_rect(1, 2, 30, 10)}};
    return l;
}

TEST(FrameHash, SamplesPixelsAndIgnoresLowBits) {
    EXPECT_EQ(frame_hash({}, 0, 0), "a8c7f832281a39c5");
    EXPECT_EQ(frame_hash({255, 128, 4, 9}, 1, 1), "e83a7e6d60ee7341");
    EXPECT_EQ(frame_hash({255, 128, 4, 9, 1, 2, 3, 4}, 2, 1), "a7a34fc4a83ddf10");
    EXPECT_EQ(frame_hash({252, 131, 7, 0}, 1, 1), "e83a7e6d60ee7341");  // low two bits and alpha
    EXPECT_NE(frame_hash({255, 128, 4, 9}, 1, 1), frame_hash({255, 128, 4, 9}, 1, 2));  // size counts
    EXPECT_EQ(frame_hash({1, 2}, 1, 1), frame_hash({}, 1, 1));  // under 3 bytes: only the size

    // 200 x 100 = 20000 pixels: every second pixel is sampled.
    std::vector<uint8_t> big(200 * 100 * 4, 0);
    const std::string base = frame_hash(big, 200, 100);
    big[1 * 4] = 200;  // pixel 1: not sampled
    EXPECT_EQ(frame_hash(big, 200, 100), base);
    big[2 * 4 + 1] = 200;  // pixel 2: sampled
    EXPECT_NE(frame_hash(big, 200, 100), base);
}

TEST(FrameHash, CropEqualsTheCopiedArea) {
    std::vector<uint8_t> image(300 * 200 * 4);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 1200);
    const struct {
        uint32_t x, y, w, h;
    } crops[] = {{17, 9, 150, 121}, {0, 0, 300, 200}, {299, 199, 1, 1}, {40, 50, 0, 0}};
    for (const auto& c : crops) {
        std::vector<uint8_t> copy;
        for (uint32_t row = c.y; row < c.y + c.h; ++row)
            copy.insert(copy.end(), image.begin() + (row * 300 + c.x) * 4, image.begin() + (row * 300 + c.x + c.w) * 4);
        EXPECT_EQ(frame_hash_crop(image, 300, c.x, c.y, c.w, c.h), frame_hash(copy, c.w, c.h)) << c.x << "," << c.y;
    }
}

TEST(WatchCache, LookupRules) {
    WatchCacheFile file;
    const Rect area = make_rect(0, 0, 100, 50);
    insert_cached(file, "h1", area, "dark_inverted_2x", {line("@t1", "dark")}, 5, std::nullopt, 1000);
    // Either pass matches without the dark demand; a normal entry never with it.
    EXPECT_EQ(find_cached(file, "h1", area, false, 1000)->first.ocr_pass, "dark_inverted_2x");
    EXPECT_TRUE(find_cached(file, "h1", area, true, 1000));
    WatchCacheFile normal;
    insert_cached(normal, "h1", area, "normal", {}, 5, std::nullopt, 1000);
    EXPECT_FALSE(find_cached(normal, "h1", area, true, 1000));

    // 30000 ms old is fresh, 30001 is passed over; a future stamp has age 0.
    EXPECT_EQ(find_cached(file, "h1", area, false, 31000)->second, 30000u);
    EXPECT_FALSE(find_cached(file, "h1", area, false, 31001));
    EXPECT_EQ(find_cached(file, "h1", area, false, 10)->second, 0u);

    // Bounds must agree in all six fields.
    Rect other = area;
    other.center_x += 1;
    EXPECT_FALSE(find_cached(file, "h1", other, false, 1000));
    EXPECT_FALSE(find_cached(file, "h2", area, false, 1000));

    // A stale first match does not hide a fresh later one.
    WatchCacheFile two;
    two.entries.push_back({"h", area, "normal", {line("@t1", "old")}, 0, 1});
    two.entries.push_back({"h", area, "normal", {line("@t1", "new")}, 50000, 1});
    EXPECT_EQ(find_cached(two, "h", area, false, 60000)->first.lines[0].text, "new");
}

TEST(WatchCache, StoreKeepsOneEntryPerFrameAndFourInAll) {
    WatchCacheFile file;
    const Rect area = make_rect(0, 0, 10, 10);
    WindowInfo w;
    w.hwnd = 42;
    insert_cached(file, "a", area, "normal", {}, 1, w, 1);
    insert_cached(file, "a", area, "dark_inverted_2x", {}, 1, std::nullopt, 2);
    ASSERT_EQ(file.entries.size(), 1u);
    EXPECT_EQ(file.entries[0].ocr_pass, "dark_inverted_2x");
    EXPECT_EQ(file.active_window->hwnd, 42u);  // kept when none is given
    EXPECT_EQ(file.updated_epoch_ms, 2u);
    for (const char* h : {"b", "c", "d", "e"}) insert_cached(file, h, area, "normal", {}, 1, std::nullopt, 3);
    ASSERT_EQ(file.entries.size(), 4u);
    EXPECT_EQ(file.entries[0].frame_hash, "e");
    EXPECT_EQ(file.entries[3].frame_hash, "b");  // "a", the oldest, dropped
}

TEST(WatchCache, FileFormatRoundTripsAndRejectsBadFiles) {
    WatchCacheFile file;
    file.updated_epoch_ms = 1700000000000;
    file.window_count = 7;
    WindowInfo w;
    w.hwnd = 65538;
    w.hwnd_hex = "0x00010002";
    w.pid = 9;
    w.title = "T\u00e9";
    w.rect = make_rect(-1920, 0, 10, 10);
    file.active_window = w;
    file.entries.push_back({"00000000000000ff", make_rect(-5, 6, 7, 8), "normal", {line("@t1", "Hi")}, 12, 1.5});
    const std::string text = cache_to_text(file);
    EXPECT_EQ(text.rfind("{\"version\":1,\"updated_epoch_ms\":1700000000000,\"active_window\":{\"hwnd\":65538,"
                         "\"hwnd_hex\":\"0x00010002\",\"pid\":9,\"process_name\":\"\",",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\"bounds\":{\"x\":-5,\"y\":6,\"width\":7,\"height\":8,\"center_x\":-2,\"center_y\":10},"
                        "\"ocr_pass\":\"normal\",\"lines\":[{\"ref\":\"@t1\",\"text\":\"Hi\",\"rect\":"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"timestamp_ms\":12,\"compute_ms\":1.5}]}"), std::string::npos) << text;
    EXPECT_EQ(text.find(' '), std::string::npos);

    const WatchCacheFile back = cache_from_text(text);
    EXPECT_EQ(cache_to_text(back), text);

    const WatchCacheFile minimal = cache_from_text("{\"window_count\":0,\"updated_epoch_ms\":1,\"version\":3}");
    EXPECT_EQ(minimal.version, 3u);
    EXPECT_FALSE(minimal.active_window);
    EXPECT_TRUE(minimal.entries.empty());

    const std::string entry_ok =
        "{\"frame_hash\":\"h\",\"bounds\":{\"x\":0,\"y\":0,\"width\":1,\"height\":1,\"center_x\":0,\"center_y\":0},"
        "\"ocr_pass\":\"normal\",\"lines\":[],\"timestamp_ms\":1";
    const std::string head = "{\"version\":1,\"updated_epoch_ms\":1,\"window_count\":0,\"entries\":[";
    EXPECT_NO_THROW(cache_from_text(head + entry_ok + ",\"compute_ms\":3}]}"));
    const std::vector<std::string> bad = {
        head + entry_ok + ",\"compute_ms\":null}]}",
        head + entry_ok.substr(0, entry_ok.find(",\"timestamp_ms\"")) + ",\"compute_ms\":1}]}",
        "{\"version\":1,\"updated_epoch_ms\":1}",
        "{\"version\":1,\"version\":1,\"updated_epoch_ms\":1,\"window_count\":0}",
        "{\"version\":1,\"updated_epoch_ms\":1,\"window_count\":0} {}",
        "{\"version\":1,\"updated_epoch_ms\":-1,\"window_count\":0}",
        "{\"version\":1,\"updated_epoch_ms\":1,\"window_count\":0,\"active_window\":{\"hwnd\":1}}",
        "[]",
    };
    for (const auto& b : bad) EXPECT_THROW(cache_from_text(b), Error) << b;
}

TEST(WatchCache, PathAndFileOperations) {
    ScratchDir dir;
    EnvGuard env;
    env.set("HOME", dir.path().string());
    env.set("TOVAK_WATCH_CACHE_PATH", "  ");
    EXPECT_EQ(watch_cache_path(), dir.file(".tovak/watch_cache.json"));
    env.unset("TOVAK_WATCH_CACHE_PATH");

    const Rect area = make_rect(0, 0, 4, 4);
    EXPECT_FALSE(lookup_cached_ocr("h", area, false));  // no file: a miss
    std::filesystem::create_directories(dir.file(".tovak"));
    test::write_bytes(watch_cache_path(), "not json");
    store_cached_ocr("h", area, "normal", {line("@t1", "Hello")}, 2.25, std::nullopt);
    const WatchCacheFile file = load_watch_cache();
    EXPECT_EQ(file.version, 1u);
    EXPECT_EQ(file.window_count, 0u);
    ASSERT_EQ(file.entries.size(), 1u);
    EXPECT_EQ(file.entries[0].compute_ms, 2.25);
    const auto hit = lookup_cached_ocr("h", area, false);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->first.lines[0].text, "Hello");
    EXPECT_LE(hit->second, 30000u);
    for (const auto& f : std::filesystem::directory_iterator(dir.file(".tovak")))
        EXPECT_EQ(f.path().filename(), "watch_cache.json");
}

}  // namespace
}  // namespace tovak::watch
