// Preview bundles and diffs on small pictures, over a scripted desktop.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <memory>

#include "core/preview/preview.h"
#include "env_guard.h"
#include "error_text.h"
#include "fake_desktop.h"
#include "scratch_dir.h"

using namespace tovak;
using namespace tovak::test;
namespace fs = std::filesystem;

namespace {

// Paths as the code under test shows them (no conversion on this platform).
std::string path_text(const fs::path& p) { return p.string(); }
fs::path to_path(const std::string& s) { return fs::path(s); }

RgbaImage solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    RgbaImage image{w, h, {}};
    for (uint32_t i = 0; i < w * h; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, a});
    return image;
}

void write_png(const fs::path& file, const RgbaImage& image) {
    const auto png = encode_png(image);
    write_file(file, std::string(png.begin(), png.end()));
}

RgbaImage read_png(const fs::path& file) {
    const std::string bytes = read_file(file);
    return decode_image(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

Json read_json(const fs::path& file) { return Json::parse(read_file(file)); }

TEST(PreviewRecipes, TheTwoRecipes) {
    const Json r = preview::preview_recipes();
    EXPECT_EQ(r.size(), 2u);
    EXPECT_EQ(r["protocol"], "preview-bundle/v1");
    ASSERT_EQ(r["recipes"].size(), 2u);
    EXPECT_EQ(r["recipes"][0], (Json{{"id", "desktop_som"},
                                     {"name", "Desktop Set-of-Mark Snapshot"},
                                     {"description",
                                      "Full screen + annotated foreground UIA controls + visible window list JSON"}}));
    EXPECT_EQ(r["recipes"][1]["id"], "window_som");
}

TEST(PreviewSummary, FiveLines) {
    EXPECT_EQ(preview::summary_text("bundle_1", "desktop-state", 3, 0, 640, 480),
              "# PC Preview Snapshot (`bundle_1`)\n\n- **Recipe**: `desktop-state`\n- **Visible Windows**: 3\n"
              "- **Annotated UI Controls**: 0\n- **Image**: `annotated.png` (640x480)\n");
}

TEST(PreviewDiffPixels, RatiosAndTheDifferenceImage) {
    // a picture against itself
    RgbaImage a = solid(3, 2, 10, 20, 30);
    a.pixels[4] = 200;
    preview::PixelDiff same = preview::pixel_diff(a, a);
    EXPECT_EQ(same.mean_ratio, 0.0);
    EXPECT_EQ(same.image.pixels, solid(3, 2, 0, 0, 0).pixels);

    // black against white, whatever the alpha
    EXPECT_EQ(preview::pixel_diff(solid(4, 4, 0, 0, 0, 0), solid(4, 4, 255, 255, 255, 17)).mean_ratio, 1.0);

    // one channel off by one in one pixel: 1 / 765 rounded to five decimals
    preview::PixelDiff one = preview::pixel_diff(solid(1, 1, 5, 5, 5), solid(1, 1, 5, 6, 5));
    EXPECT_EQ(one.mean_ratio, 0.00131);
    EXPECT_EQ(one.image.pixels, (std::vector<uint8_t>{0, 1, 0, 255}));

    // B of another size is scaled to A's first
    preview::PixelDiff scaled = preview::pixel_diff(solid(8, 6, 100, 100, 100), solid(3, 5, 100, 100, 100));
    EXPECT_EQ(scaled.image.width, 8u);
    EXPECT_EQ(scaled.image.height, 6u);
    EXPECT_EQ(scaled.mean_ratio, 0.0);
    preview::PixelDiff half = preview::pixel_diff(solid(2, 2, 0, 0, 0), solid(4, 4, 51, 51, 51));
    EXPECT_EQ(half.mean_ratio, 0.2);
}

TEST(PreviewDiffWindows, MapsByHandle) {
    const Json a = Json::parse(R"({"windows": [{"hwnd": 1, "title": "one"}, {"hwnd": 2, "title": "two"},
        {"hwnd": -3, "title": "bad"}, {"hwnd": "4"}, {"title": "none"}, {"hwnd": 2, "title": "two again"},
        {"hwnd": 5, "title": 7}, 9]})");
    const Json b = Json::parse(R"({"windows": [{"hwnd": 2, "title": "renamed"}, {"hwnd": 6, "title": "six"}]})");
    const preview::WindowMap ma = preview::window_map(a);
    EXPECT_EQ(ma, (preview::WindowMap{{1, "one"}, {2, "two again"}, {5, ""}}));
    const preview::WindowMap mb = preview::window_map(b);
    EXPECT_EQ(preview::windows_not_in(mb, ma), (Json::array({{{"hwnd", 6}, {"title", "six"}}})));
    EXPECT_EQ(preview::windows_not_in(ma, mb),
              (Json::array({{{"hwnd", 1}, {"title", "one"}}, {{"hwnd", 5}, {"title", ""}}})));
    EXPECT_TRUE(preview::window_map(Json::parse(R"({"windows": {}})")).empty());
    EXPECT_TRUE(preview::window_map(Json::parse("[]")).empty());
}

class PreviewBundles : public ::testing::Test {
protected:
    ScratchDir dir;
    session::LoadedSession session{session::new_session_data(), dir.file("session.json")};
    FakeDesktop desktop;
    fs::path root = dir.path() / "previews";

    void SetUp() override {
        desktop.windows = [](int) { return std::vector<WindowInfo>{window(100, "Editor"), window(200, "Mail")}; };
        // the screenshot writes its picture where asked
        desktop.screenshot = [](const screen::ScreenshotRequest& r) {
            write_png(to_path(*r.output), solid(4, 3, 9, 9, 9));
            return Json{{"output", *r.output},
                        {"file_size", 77},
                        {"image_size", {{"width", 4}, {"height", 3}}},
                        {"annotated_count", 2},
                        {"window", {{"hwnd", 100}, {"title", "Editor"}}}};
        };
    }

    Json capture() {
        return preview::preview_capture("my recipe", std::nullopt, 100, std::nullopt, path_text(root), session,
                                        desktop);
    }
};

TEST_F(PreviewBundles, CaptureWritesTheBundleAndLatestFindsIt) {
    std::optional<uint64_t> tree_window;
    desktop.tier_table.ui_tree = [&](session::LoadedSession* s, const flows::UiTreeQuery& q) {
        EXPECT_EQ(s, nullptr);  // the walk binds no refs
        EXPECT_EQ(q.depth, 8);
        EXPECT_TRUE(q.interactive_only);
        tree_window = q.window.hwnd;
        return Json{{"element_count", 0}, {"elements", Json::array()}, {"window", nullptr}};
    };
    const Json r = capture();
    const std::string id = r["bundle_id"];
    EXPECT_EQ(id.rfind("bundle_", 0), 0u);
    EXPECT_EQ(id.size(), std::string("bundle_20240101_120000_123").size());
    const fs::path folder = root / id;
    EXPECT_EQ(r["_bundle_dir"], path_text(folder));
    EXPECT_EQ(r["image_path"], path_text(folder / "annotated.png"));
    EXPECT_EQ(r["_manifest_path"], path_text(folder / "manifest.json"));
    EXPECT_EQ(r["summary_path"], path_text(folder / "SUMMARY.md"));
    EXPECT_EQ(r["window_count"], 2);
    EXPECT_EQ(r["annotated_count"], 2);
    EXPECT_EQ(r["protocol"], "preview-bundle/v1");

    // the screenshot: the window, annotated, into the bundle
    const Json& shot = desktop.calls.front();
    EXPECT_EQ(shot["call"], "screenshot");
    EXPECT_EQ(shot["hwnd"], 100);
    EXPECT_EQ(shot["annotate"], true);
    EXPECT_EQ(shot["grid"], false);
    EXPECT_EQ(shot["output"], path_text(folder / "annotated.png"));
    EXPECT_EQ(tree_window, 100u);

    const Json state = read_json(folder / "state.json");
    EXPECT_EQ(state["recipe"], "my recipe");
    EXPECT_EQ(state["windows"].size(), 2u);
    EXPECT_EQ(state["windows"][1]["title"], "Mail");
    EXPECT_EQ(state["active_ui"]["element_count"], 0);
    EXPECT_EQ(state["captured_at"].get<std::string>().size(), std::string("2024-01-01T12:00:00").size());

    EXPECT_EQ(read_file(folder / "SUMMARY.md"), preview::summary_text(id, "my recipe", 2, 2, 4, 3));
    const Json manifest = read_json(folder / "manifest.json");
    EXPECT_EQ(manifest["software"], "pc");
    EXPECT_EQ(manifest["created_at"], state["captured_at"]);
    EXPECT_EQ(manifest["artifacts"][0], (Json{{"role", "image"}, {"path", "annotated.png"},
                                              {"mime", "image/png"}, {"bytes", 77}}));
    EXPECT_EQ(manifest["artifacts"][2], (Json{{"role", "summary"}, {"path", "SUMMARY.md"}, {"mime", "text/markdown"}}));
    EXPECT_EQ(read_json(root / "latest.json"), (Json{{"bundle_id", id}, {"_bundle_dir", path_text(folder)}}));

    const Json latest = preview::preview_latest(path_text(root));
    EXPECT_EQ(latest["bundle_id"], id);
    EXPECT_EQ(latest["_bundle_dir"], r["_bundle_dir"]);
    EXPECT_EQ(latest["_manifest_path"], r["_manifest_path"]);
    EXPECT_EQ(latest["summary_path"], r["summary_path"]);
    EXPECT_EQ(latest["manifest"], manifest);
    EXPECT_EQ(latest["manifest"]["artifacts"].size(), 3u);

    // the bundle folder deleted: the manifest read fails with the system's message
    fs::remove_all(folder);
    const std::string error = error_of([&] { preview::preview_latest(path_text(root)); });
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST_F(PreviewBundles, MissingPiecesDegrade) {
    // no UI tier, no window in the screenshot, no foreground window, and no sizes
    desktop.screenshot = [](const screen::ScreenshotRequest& r) {
        write_png(to_path(*r.output), solid(1, 1, 0, 0, 0));
        return Json{{"window", nullptr}, {"annotated_count", -1}};
    };
    desktop.windows = [](int) -> std::vector<WindowInfo> { throw Error("no windows here"); };
    const Json r = capture();
    const fs::path folder = root / r["bundle_id"].get<std::string>();
    const Json state = read_json(folder / "state.json");
    EXPECT_EQ(state["active_ui"], nullptr);
    EXPECT_EQ(state["windows"], Json::array());
    EXPECT_EQ(r["annotated_count"], 0);
    EXPECT_NE(read_file(folder / "SUMMARY.md").find("(0x0)"), std::string::npos);
    EXPECT_EQ(read_json(folder / "manifest.json")["artifacts"][0]["bytes"], 0);
}

TEST_F(PreviewBundles, ScreenshotErrorsEndTheCaptureWithoutTouchingLatest) {
    desktop.screenshot = [](const screen::ScreenshotRequest&) -> Json { throw Error("Screen capture failed"); };
    EXPECT_EQ(error_of([&] { capture(); }), "Screen capture failed");
    EXPECT_FALSE(fs::exists(root / "latest.json"));
}

// Lowers the limit on the size of the files this process writes, as a full
// disk would stop them, until it goes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &usual_);
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{bytes, usual_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &usual_);
        ::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit usual_{};
    void (*old_handler_)(int) = nullptr;
};

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A bundle or diff whose writing fails half-way (the disk fills up after the
// picture) is not left half-written: its folder goes again with what was in
// it, no temporary file stays, latest.json still names the bundle before, and
// the error names the file that could not be written and why.
TEST_F(PreviewBundles, AWriteThatFailsLeavesNoHalfWrittenBundle) {
    const std::string first = capture()["bundle_id"];
    const std::string latest = read_file(root / "latest.json");
    std::unique_ptr<FileSizeLimit> full;
    const auto usual_screenshot = desktop.screenshot;
    desktop.screenshot = [&](const screen::ScreenshotRequest& r) {
        const Json shot = usual_screenshot(r);
        full = std::make_unique<FileSizeLimit>(200);
        return shot;
    };
    std::string error = error_of([&] { capture(); });
    full.reset();
    EXPECT_EQ(names_in(root), (std::vector<std::string>{first, "latest.json"})) << error;
    EXPECT_EQ(read_file(root / "latest.json"), latest);
    const std::string state_file = path_text(root) + "/bundle_";
    EXPECT_EQ(error.rfind("Failed to write '" + state_file, 0), 0u) << error;
    EXPECT_NE(error.find("/state.json': File too large"), std::string::npos) << error;

    // A diff of the bundle with itself: its picture fits, its manifest does not.
    const std::string bundle = path_text(root / first);
    {
        FileSizeLimit limit(200);
        error = error_of([&] { preview::preview_diff(bundle, bundle, path_text(root)); });
    }
    EXPECT_EQ(names_in(root), (std::vector<std::string>{first, "latest.json"})) << error;
    EXPECT_NE(error.find("/manifest.json': File too large"), std::string::npos) << error;
}

TEST_F(PreviewBundles, LatestBeforeAnyCapture) {
    const std::string message = "No preview snapshots captured yet. Run `preview capture` first.";
    EXPECT_EQ(error_of([&] { preview::preview_latest(path_text(root)); }), message);
    fs::create_directories(root / "latest.json");  // not a regular file
    EXPECT_EQ(error_of([&] { preview::preview_latest(path_text(root)); }), message);
}

TEST_F(PreviewBundles, DiffOfTwoBundles) {
    auto bundle = [&](const std::string& name, const Json& windows, const RgbaImage& image) {
        const fs::path b = dir.path() / name;
        fs::create_directories(b);
        write_file(b / "state.json", Json{{"windows", windows}}.dump());
        write_png(b / "annotated.png", image);
        return path_text(b);
    };
    const std::string a = bundle("a", Json::parse(R"([{"hwnd": 1, "title": "kept"}, {"hwnd": 2, "title": "closed"}])"),
                                 solid(2, 1, 0, 0, 0));
    RgbaImage changed = solid(2, 1, 0, 0, 0);
    changed.pixels[0] = 255;
    const std::string b = bundle("b", Json::parse(R"([{"hwnd": 1, "title": "renamed"}, {"hwnd": 3, "title": "new"}])"),
                                 changed);

    const Json m = preview::preview_diff(a, b, path_text(root));
    EXPECT_EQ(m["opened_windows"], (Json::array({{{"hwnd", 3}, {"title", "new"}}})));
    EXPECT_EQ(m["closed_windows"], (Json::array({{{"hwnd", 2}, {"title", "closed"}}})));
    EXPECT_EQ(m["mean_pixel_delta_ratio"], 0.16667);  // 255 / (2 * 3 * 255)
    const std::string id = m["bundle_id"];
    EXPECT_EQ(id.rfind("diff_", 0), 0u);
    EXPECT_EQ(m["_bundle_dir"], path_text(root / id));
    EXPECT_EQ(m["diff_image"], path_text(root / id / "diff.png"));
    EXPECT_EQ(m["protocol"], "preview-bundle/v1");
    EXPECT_EQ(read_json(root / id / "manifest.json"), m);
    const RgbaImage diff = read_png(root / id / "diff.png");
    EXPECT_EQ(diff.pixels, (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 0, 255}));
    EXPECT_FALSE(fs::exists(root / "latest.json"));

    // a bundle with itself
    EXPECT_EQ(preview::preview_diff(b, b, path_text(root))["mean_pixel_delta_ratio"], 0.0);

    // no windows array in A: every window of B is new
    const std::string bare = dir.path() / "bare";
    fs::create_directories(bare);
    write_file(fs::path(bare) / "state.json", "{}");
    write_png(fs::path(bare) / "annotated.png", solid(5, 5, 0, 0, 0));
    const Json from_bare = preview::preview_diff(bare, b, path_text(root));
    EXPECT_EQ(from_bare["opened_windows"].size(), 2u);
    EXPECT_EQ(from_bare["closed_windows"], Json::array());
}

TEST_F(PreviewBundles, DiffErrorsLeaveNoFolder) {
    const fs::path a = dir.path() / "a";
    const fs::path b = dir.path() / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    write_file(a / "state.json", "{}");
    write_png(a / "annotated.png", solid(1, 1, 0, 0, 0));
    write_file(b / "state.json", "{}");
    // Each error names the file it is about.
    const std::string b_png = "Failed to read '" + path_text(b / "annotated.png") + "': ";
    std::string error = error_of([&] { preview::preview_diff(path_text(a), path_text(b), path_text(root)); });
    EXPECT_EQ(error.rfind(b_png, 0), 0u) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(root));

    write_file(b / "annotated.png", "not a picture");
    error = error_of([&] { preview::preview_diff(path_text(a), path_text(b), path_text(root)); });
    EXPECT_EQ(error.rfind(b_png + "Image decoding failed", 0), 0u) << error;
    write_file(b / "state.json", "{oops");
    error = error_of([&] { preview::preview_diff(path_text(a), path_text(b), path_text(root)); });
    EXPECT_EQ(error.rfind("Failed to read '" + path_text(b / "state.json") + "': ", 0), 0u) << error;
    EXPECT_NE(error.find("parse error"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(root));
}

TEST(PreviewsDir, EnvironmentThenProfile) {
    ScratchDir dir;
    EnvGuard env;
    const fs::path chosen = dir.path() / "chosen" / "deep";
    env.set("QUILLON_PREVIEW_DIR", "  " + chosen.string() + "  ");
    EXPECT_EQ(preview::previews_dir(), chosen.string());
    EXPECT_TRUE(fs::is_directory(chosen));

    env.set("QUILLON_PREVIEW_DIR", "   ");
    env.set("HOME", (dir.path() / "home").string());
    EXPECT_EQ(preview::previews_dir(), (dir.path() / "home" / ".quillon" / "previews").string());
    EXPECT_TRUE(fs::is_directory(dir.path() / "home" / ".quillon" / "previews"));
}

}  // namespace
