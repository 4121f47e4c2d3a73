// Region text, scale rule, resampling, rendering and the output path of screenshots.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/screen/capture.h"
#include "core/screen/draw.h"
#include "core/screen/resize.h"
#include "core/screen/screenshot.h"
#include "support/error.h"
#include "support/image.h"
#include "env_guard.h"
#include "image_file.h"
#include "error_text.h"
#include "isolated_env.h"

namespace tovak::screen {
namespace {

namespace fs = std::filesystem;

using test::error_of;

RgbaImage solid(uint32_t w, uint32_t h, Rgba c) {
    RgbaImage img{w, h, {}};
    for (size_t i = 0; i < size_t(w) * h; ++i) img.pixels.insert(img.pixels.end(), {c.r, c.g, c.b, c.a});
    return img;
}

TEST(RegionText, Parses) {
    struct Case {
        const char* text;
        Rect rect;
    } cases[] = {
        {" 10 , 20 ,300, 200 ", {10, 20, 300, 200, 160, 120}},
        {"-1920,0,100,100", {-1920, 0, 100, 100, -1870, 50}},
        {"+5,-7,1,1", {5, -7, 1, 1, 5, -7}},
        {"0,0,3,5", {0, 0, 3, 5, 1, 2}},
        {"\t1,\n2,3\r,4", {1, 2, 3, 4, 2, 4}},
        {"-2147483648,2147483647,2147483647,1", {-2147483647 - 1, 2147483647, 2147483647, 1, -1073741825, 2147483647}},
    };
    for (const auto& c : cases) {
        Rect r = parse_region(c.text);
        EXPECT_EQ(r.x, c.rect.x) << c.text;
        EXPECT_EQ(r.y, c.rect.y) << c.text;
        EXPECT_EQ(r.width, c.rect.width) << c.text;
        EXPECT_EQ(r.height, c.rect.height) << c.text;
        EXPECT_EQ(r.center_x, c.rect.center_x) << c.text;
        EXPECT_EQ(r.center_y, c.rect.center_y) << c.text;
    }
}

TEST(RegionText, Errors) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "Region must be 'x,y,width,height'"},
        {"1,2,3", "Region must be 'x,y,width,height'"},
        {"1,2,3,4,", "Region must be 'x,y,width,height'"},
        {"1,2,3,4,5", "Region must be 'x,y,width,height'"},
        {",,,", "cannot parse integer from empty string"},
        {"1, ,3,4", "cannot parse integer from empty string"},
        {"a,2,3,4", "invalid digit found in string"},
        {"1,2,3,4px", "invalid digit found in string"},
        {"1.5,2,3,4", "invalid digit found in string"},
        {"+,2,3,4", "invalid digit found in string"},
        {"-,2,3,4", "invalid digit found in string"},
        {"--1,2,3,4", "invalid digit found in string"},
        {"1 0,2,3,4", "invalid digit found in string"},
        {"0x10,2,3,4", "invalid digit found in string"},
        {"2147483648,0,1,1", "number too large to fit in target type"},
        {"99999999999x,0,1,1", "number too large to fit in target type"},  // overflow is met first
        {"-2147483649,0,1,1", "number too small to fit in target type"},
        {"x,99999999999,1,1", "invalid digit found in string"},  // pieces in order
        {"10,20,0,200", "Region width and height must be > 0"},
        {"10,20,300,-1", "Region width and height must be > 0"},
        {"10,20,0,x", "invalid digit found in string"},  // every piece parses before the size check
    };
    for (const auto& c : cases) EXPECT_EQ(error_of([&] { parse_region(c.text); }), c.error) << c.text;
}

TEST(PixelAnswer, ColourAndHexText) {
    struct Case {
        int32_t x, y;
        std::vector<uint8_t> pixels;
        const char* hex;
    } cases[] = {
        {0, 0, {255, 255, 255, 255}, "#ffffff"},
        {-1920, 100, {10, 0, 255, 255}, "#0a00ff"},
        {7, -3, {0, 0, 0, 255, 99, 99, 99, 255}, "#000000"},  // only the first pixel counts
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pixel_result(c.x, c.y, c.pixels), Json({{"x", c.x}, {"y", c.y}, {"r", c.pixels[0]},
                                                         {"g", c.pixels[1]}, {"b", c.pixels[2]}, {"hex", c.hex}}))
            << c.hex;
    }
    EXPECT_EQ(error_of([] { pixel_result(-5, 12, {1, 2, 3}); }), "Failed to read pixel at (-5, 12)");
}

TEST(ScaleRule, SizesAndRounding) {
    using Size = std::optional<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(scaled_size(1920, 1080, 1.0005), Size());
    EXPECT_EQ(scaled_size(1920, 1080, 0.9995), Size());
    EXPECT_EQ(scaled_size(1920, 1080, 1.0), Size());
    EXPECT_EQ(scaled_size(1920, 1080, 0.0), Size());
    EXPECT_EQ(scaled_size(1920, 1080, -2.0), Size());
    EXPECT_EQ(scaled_size(1920, 1080, std::nan("")), Size());
    EXPECT_EQ(scaled_size(1920, 1080, 0.5), Size({960, 540}));
    EXPECT_EQ(scaled_size(1920, 1080, 1.002), Size({1924, 1082}));  // 1923.84 -> 1924, 1082.16 -> 1082
    EXPECT_EQ(scaled_size(5, 3, 0.5), Size({3, 2}));                 // 2.5 and 1.5: halves away from zero
    EXPECT_EQ(scaled_size(100, 100, 0.001), Size({1, 1}));           // 0.1 rounds to 0, raised to 1
    EXPECT_EQ(scaled_size(3000000000u, 2, 2.0), Size({4294967295u, 4}));
    EXPECT_EQ(scaled_size(10, 10, INFINITY), Size({4294967295u, 4294967295u}));
}

TEST(Resample, KeepsFlatColourAndSize) {
    RgbaImage img = solid(37, 23, {200, 100, 50, 255});
    for (auto [w, h] : {std::pair{18u, 11u}, {74u, 46u}, {1u, 1u}, {37u, 5u}, {100u, 3u}}) {
        RgbaImage out = resize_lanczos3(img, w, h);
        ASSERT_EQ(out.width, w);
        ASSERT_EQ(out.height, h);
        ASSERT_EQ(out.pixels.size(), size_t(w) * h * 4);
        for (size_t i = 0; i < out.pixels.size(); i += 4) {
            ASSERT_EQ(out.pixels[i], 200);
            ASSERT_EQ(out.pixels[i + 1], 100);
            ASSERT_EQ(out.pixels[i + 2], 50);
            ASSERT_EQ(out.pixels[i + 3], 255);
        }
    }
}

TEST(Resample, AveragesWhenShrinkingAndRingsAtEdges) {
    // Alternating black and white columns shrunk to half: a grey near the middle.
    RgbaImage img{64, 8, {}};
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            uint8_t v = x % 2 ? 255 : 0;
            img.pixels.insert(img.pixels.end(), {v, v, v, 255});
        }
    RgbaImage half = resize_lanczos3(img, 32, 4);
    uint8_t mid = half.pixels[(2 * 32 + 16) * 4];
    EXPECT_NEAR(mid, 128, 3);
    // A hard edge enlarged overshoots (Lanczos ringing), clamped to 0..255.
    RgbaImage edge{16, 1, {}};
    for (int x = 0; x < 16; ++x) {
        uint8_t v = x < 8 ? 0 : 255;
        edge.pixels.insert(edge.pixels.end(), {v, v, v, 255});
    }
    RgbaImage big = resize_lanczos3(edge, 64, 1);
    EXPECT_EQ(big.pixels[0], 0);
    EXPECT_EQ(big.pixels[63 * 4], 255);
    bool monotone = true;
    for (int x = 1; x < 64; ++x) monotone &= big.pixels[x * 4] >= big.pixels[(x - 1) * 4];
    EXPECT_FALSE(monotone);  // the dip before the edge shows the filter is Lanczos, not linear
}

TEST(Resample, RefusesAbsurdSizes) {
    RgbaImage img = solid(4, 4, {1, 2, 3, 255});
    EXPECT_EQ(error_of([&] { resize_lanczos3(img, 4294967295u, 4294967295u); }),
              "Scaled image size 4294967295x4294967295 is too large");
}

TEST(Render, GridBoxesThenScale) {
    ScreenCapture cap;
    cap.width = 200;
    cap.height = 100;
    cap.bounds = make_rect(-1920, 0, 200, 100);
    cap.pixels = solid(200, 100, {255, 255, 255, 255}).pixels;
    Json elements = Json::array({{{"ref", "@e1"}, {"rect", {{"x", -1900}, {"y", 40}, {"width", 60}, {"height", 30}}}}});
    RgbaImage same = render_screenshot(ScreenCapture(cap), elements, true, 1.0);
    EXPECT_EQ(same.width, 200u);
    EXPECT_EQ(same.pixels[(50 * 200 + 20) * 4], kElementPalette[0].r);
    EXPECT_EQ(same.pixels[(50 * 200 + 20) * 4 + 1], kElementPalette[0].g);
    EXPECT_EQ(same.pixels[(50 * 200 + 0) * 4 + 1], kGridLine.g);

    RgbaImage half = render_screenshot(ScreenCapture(cap), elements, false, 0.5);
    EXPECT_EQ(half.width, 100u);
    EXPECT_EQ(half.height, 50u);

    ScreenCapture short_buffer = cap;
    short_buffer.pixels.resize(200 * 100 * 4 - 1);
    EXPECT_EQ(error_of([&] { render_screenshot(std::move(short_buffer), elements, false, 1.0); }),
              "Captured pixel buffer size mismatch");
}

// A scripted element source: records the handle it was asked for.
class FakeSource : public ElementSource {
public:
    explicit FakeSource(Json answer, bool fail = false) : answer_(std::move(answer)), fail_(fail) {}
    Json interactive_elements(session::LoadedSession& session, uint64_t hwnd) override {
        asked.push_back(hwnd);
        session.data.active_hwnd = hwnd;  // as the UI tree does
        if (fail_) throw Error("UI tree failed");
        return answer_;
    }
    std::vector<uint64_t> asked;

private:
    Json answer_;
    bool fail_;
};

TEST(Annotation, ElementsOfTheCapturedWindow) {
    session::LoadedSession session;
    ScreenCapture cap;
    cap.window = WindowInfo{};
    cap.window->hwnd = 0x1234;
    Json two = Json::array({{{"ref", "@e1"}}, {{"ref", "@e2"}}});
    FakeSource ok(two);
    EXPECT_EQ(annotation_elements(cap, session, ok), two);
    EXPECT_EQ(ok.asked, std::vector<uint64_t>{0x1234});
    EXPECT_EQ(session.data.active_hwnd, 0x1234u);

    FakeSource failing(two, true);
    EXPECT_EQ(annotation_elements(cap, session, failing), Json::array());

    FakeSource not_a_list(Json::object());
    EXPECT_EQ(annotation_elements(cap, session, not_a_list), Json::array());

    // No captured window and (here) no foreground window: no elements, the source is not asked.
    ScreenCapture region;
    FakeSource unused(two);
    EXPECT_EQ(annotation_elements(region, session, unused), Json::array());
    EXPECT_TRUE(unused.asked.empty());
}

class TempDir : public ::testing::Test {
protected:
    test::TempDir tmp;
    const fs::path& dir = tmp.path();
};

TEST_F(TempDir, OutputPathCreatesFolders) {
    std::string out = (dir / "a" / "b" / "shot.png").string();
    EXPECT_EQ(screenshot_path(out), out);
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
    EXPECT_EQ(screenshot_path(std::string("plain.png")), "plain.png");  // no parent: nothing created

    // A parent that is a file cannot be created.
    std::ofstream(dir / "file").put('x');
    EXPECT_NE(error_of([&] { screenshot_path((dir / "file" / "x.png").string()); }).find("Failed to create folder"),
              std::string::npos);
}

TEST_F(TempDir, DefaultPathInTheTemporaryFolder) {
    std::string path;
    {
        test::EnvGuard env;
        env.set("TMPDIR", dir.string());
        path = screenshot_path(std::nullopt);
    }
    EXPECT_TRUE(fs::is_directory(dir / "quillon_captures"));
    std::string name = fs::path(path).filename().string();
    // capture_YYYYMMDD_HHMMSS_mmm.png
    std::string shape = name;
    for (char& ch : shape)
        if (ch >= '0' && ch <= '9') ch = '9';
    EXPECT_EQ(shape, "capture_99999999_999999_999.png") << name;
    EXPECT_EQ(fs::path(path).parent_path(), dir / "quillon_captures");
}

TEST_F(TempDir, ImageFilesByExtension) {
    RgbaImage img = solid(7, 5, {12, 34, 56, 255});
    img.pixels[0] = 200;
    for (const char* name : {"a.png", "b.PNG", "c.jpg", "d.JPEG"}) {
        std::string path = (dir / name).string();
        write_image_file(path, img);
        std::ifstream f(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 8u) << name;
        bool png = bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G';
        bool jpeg = bytes[0] == 0xFF && bytes[1] == 0xD8;
        std::string lower = name;
        for (auto& ch : lower) ch = char(std::tolower(ch));
        EXPECT_EQ(png, lower.find(".png") != std::string::npos) << name;
        EXPECT_EQ(jpeg, lower.find(".jp") != std::string::npos) << name;
        RgbaImage back = decode_image(bytes.data(), bytes.size());
        EXPECT_EQ(back.width, 7u);
        EXPECT_EQ(back.height, 5u);
        if (png) {
            EXPECT_EQ(back.pixels, img.pixels) << name;  // lossless
        }
    }
    for (const char* name : {"e.bmp", "noext", "f.png.txt"}) {
        std::string path = (dir / name).string();
        EXPECT_NE(error_of([&] { write_image_file(path, img); }).find("Unsupported image format"), std::string::npos);
        EXPECT_FALSE(fs::exists(path)) << name;
    }
    EXPECT_NE(error_of([&] { write_image_file((dir / "missing" / "x.png").string(), img); })
                  .find("Cannot write image file"),
              std::string::npos);
}

// An image larger than a screen is refused from its header, before its pixels
// are decoded; one at the bound gets as far as its pixels.
TEST(DecodeImage, ImagesLargerThanAScreenAreRefusedFromTheHeader) {
    auto decode_error = [](const std::string& png) {
        return error_of([&] { decode_image(reinterpret_cast<const uint8_t*>(png.data()), png.size()); });
    };
    const std::string huge = test::black_png(16000, 16000);
    EXPECT_LT(huge.size(), 8u << 20);
    EXPECT_EQ(decode_error(huge), "Image of 16000x16000 pixels is too large to decode (at most 33554432 pixels)");
    EXPECT_EQ(decode_error(test::black_png(8193, 4096).substr(0, 33)),
              "Image of 8193x4096 pixels is too large to decode (at most 33554432 pixels)");
    // Signature and header only: the pixels are missing.
    EXPECT_EQ(decode_error(test::black_png(8192, 4096).substr(0, 33)).rfind("Image decoding failed: ", 0), 0u);
    const RgbaImage small = [] {
        const std::string png = test::black_png(300, 200);
        return decode_image(reinterpret_cast<const uint8_t*>(png.data()), png.size());
    }();
    EXPECT_EQ(small.width, 300u);
    EXPECT_EQ(small.height, 200u);
    std::vector<uint8_t> black(size_t(300) * 200 * 4, 0);
    for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
    EXPECT_TRUE(small.pixels == black);
}

// A BMP may store its rows top-down, telling so by a negative height: it
// decodes to the same picture as one stored bottom-up. Its size is still
// checked from the header, read as the number of rows it has.
TEST(DecodeImage, BmpRowsStoredTopDownOrBottomUp) {
    test::Picture picture{3, 2, {}};
    for (int i = 0; i < 6; ++i) picture.rgba.insert(picture.rgba.end(), {uint8_t(40 * i), uint8_t(250 - 40 * i), 7, 255});
    auto decode = [](const std::string& file) {
        return decode_image(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    };
    for (const bool top_down : {false, true}) {
        SCOPED_TRACE(top_down ? "top-down" : "bottom-up");
        const RgbaImage image = decode(test::bmp_file(picture, top_down));
        EXPECT_EQ(image.width, 3u);
        EXPECT_EQ(image.height, 2u);
        EXPECT_TRUE(image.pixels == picture.rgba);
    }
    // Headers alone, of sizes no screen has.
    auto header = [&](uint32_t width, int32_t height) {
        std::string file = test::bmp_file(picture, false).substr(0, 54);
        for (int b = 0; b < 4; ++b) {
            file[18 + b] = static_cast<char>(width >> (8 * b));
            file[22 + b] = static_cast<char>(static_cast<uint32_t>(height) >> (8 * b));
        }
        return file;
    };
    EXPECT_EQ(error_of([&] { decode(header(8193, -4096)); }),
              "Image of 8193x4096 pixels is too large to decode (at most 33554432 pixels)");
    EXPECT_EQ(error_of([&] { decode(header(0, INT32_MIN)); }),
              "Image of 0x2147483648 pixels is too large to decode (at most 33554432 pixels)");
}

// A write that fails half-way (here: past a file size limit, as on a full
// disk) leaves the earlier image of that name whole.
TEST_F(TempDir, AFailedImageWriteKeepsTheEarlierFile) {
    const std::string path = (dir / "keep.png").string();
    write_image_file(path, solid(4, 4, {1, 2, 3, 255}));
    std::ifstream before_file(path, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(before_file)), std::istreambuf_iterator<char>());
    before_file.close();

    RgbaImage noise = solid(64, 64, {0, 0, 0, 255});
    for (size_t i = 0; i < noise.pixels.size(); ++i) noise.pixels[i] = static_cast<uint8_t>(i * 7919 % 251);
    rlimit usual{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &usual), 0);
    const rlimit small{256, usual.rlim_max};
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string error = error_of([&] { write_image_file(path, noise); });
    ::setrlimit(RLIMIT_FSIZE, &usual);
    ::signal(SIGXFSZ, old_handler);

    EXPECT_NE(error.find("Cannot write image file"), std::string::npos) << error;
    std::ifstream after_file(path, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(after_file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);  // no temporary file left
}

}  // namespace
}  // namespace tovak::screen
