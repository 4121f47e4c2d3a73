// `batch`, `wait` and `preview` of the linux build: loading and validating
// batches, sleep steps and step failures, process waits, and the preview
// latest and diff commands on bundles made from fixture pictures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "image_file.h"
#include "isolated_env.h"
#include "json_output.h"
#include "paths.h"
#include "process.h"
#include "text.h"

using namespace tovak::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class CliFlows : public IsolatedEnv {
protected:
    fs::path previews() const { return dir() / "previews"; }

    ProcessResult run(const std::vector<std::string>& args) {
        std::vector<std::string> all{"-j"};
        all.insert(all.end(), args.begin(), args.end());
        return run_tovak(all, {}, 30s, {{"QUILLON_PREVIEW_DIR", previews().string()}});
    }
    // The error of a command that must fail with exit code 1.
    std::string error_of(const std::vector<std::string>& args) {
        ProcessResult r = run(args);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        return parse_output(r).value("error", "");
    }
};

TEST_F(CliFlows, BatchLoadingAndValidationErrors) {
    write_file(dir() / "bad.json", "[{\"op\": \"sleep\"");
    write_file(dir() / "latin1.json", "[{\"op\": \"sleep\", \"x\": \"caf\xe9\"}]");
    write_file(dir() / "two.json", "[{\"op\": \"sleep\"}, 5]");

    std::string e = error_of({"batch", "run", "  [{\"op\": \"sleep\""});
    EXPECT_EQ(e.rfind("Invalid inline JSON for batch steps: ", 0), 0u) << e;
    EXPECT_EQ(error_of({"batch", "run", "missing.json"}),
              "Failed to read batch steps file 'missing.json': No such file or directory (os error 2)");
    e = error_of({"batch", "validate", " bad.json "});
    EXPECT_EQ(e.rfind("Invalid JSON inside batch steps file 'bad.json': ", 0), 0u) << e;
    EXPECT_EQ(error_of({"batch", "run", "latin1.json"}),
              "Failed to read batch steps file 'latin1.json': stream did not contain valid UTF-8");
    EXPECT_EQ(error_of({"batch", "run", "  []"}), "Batch payload must be a non-empty JSON list of step objects");
    EXPECT_EQ(error_of({"batch", "validate", "two.json"}), "Step #1 must be an object containing an 'op' field");
    e = error_of({"batch", "run", "[{\"op\": \"window.Focus\"}]"});
    EXPECT_EQ(e.rfind("Unsupported op 'window.Focus' at step #0. Supported ops: sleep, window.focus, ", 0), 0u) << e;
    EXPECT_NE(e.find(", web.hide, web.visible"), std::string::npos) << e;
}

// A steps file is a regular file of at most 64 MB holding one JSON document:
// a device or a FIFO fails at once naming it, and text after a NUL byte is
// no end of the document.
TEST_F(CliFlows, StepsFilesAreBoundedRegularFilesOfOneDocument) {
    ASSERT_EQ(::mkfifo((dir() / "fifo.json").c_str(), 0600), 0);
    write_file(dir() / "big.json", "[]");
    fs::resize_file(dir() / "big.json", (64u << 20) + 1);
    write_file(dir() / "nul.json", std::string("[{\"op\": \"sleep\"}]") + '\0' + "garbage");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/dev/zero", "Failed to read batch steps file '/dev/zero': '/dev/zero' is not a regular file"},
        {"fifo.json", "Failed to read batch steps file 'fifo.json': 'fifo.json' is not a regular file"},
        {"big.json", "Failed to read batch steps file 'big.json': 'big.json' is larger than 64 MB"},
        {"nul.json", "Invalid JSON inside batch steps file 'nul.json': parse error at byte 18: NUL byte in JSON text"},
    };
    for (const auto& [file, error] : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(error_of({"batch", "validate", file}), error);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << file;
    }
}

TEST_F(CliFlows, ValidateCountsTheSteps) {
    write_file(dir() / "steps.json",
               R"([{"op": "sleep"}, {"op": "key.type", "text": "x"}, {"op": "ui.find"}, {"op": "web.open"}])");
    ProcessResult r = run({"batch", "validate", "steps.json"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    json j = parse_output(r);
    EXPECT_EQ(j["valid"], true);
    EXPECT_EQ(j["step_count"], 4);
    EXPECT_EQ(j["ok"], true);
}

TEST_F(CliFlows, SleepStepsRunInOrder) {
    const auto start = std::chrono::steady_clock::now();
    ProcessResult r = run({"batch", "run", R"([{"op": "sleep", "ms": 150}, {"op": "  sleep  ", "ms": 1.5}])"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);  // 150 + the default 100
    json j = parse_output(r);
    EXPECT_EQ(j["completed"], true);
    EXPECT_EQ(j["steps_total"], 2);
    EXPECT_EQ(j["steps_executed"], 2);
    EXPECT_FALSE(j.contains("failed_step"));
    EXPECT_GE(j["total_elapsed_ms"].get<double>(), 250.0);
    EXPECT_EQ(j["results"][0]["result"], (json{{"slept_ms", 150}}));
    EXPECT_GE(j["results"][0]["elapsed_ms"].get<double>(), 150.0);
    EXPECT_EQ(j["results"][1]["op"], "  sleep  ");
    EXPECT_EQ(j["results"][1]["result"], (json{{"slept_ms", 100}}));
    EXPECT_TRUE(j["elapsed_ms"].is_number());  // the runner's own
    // the session was saved by the run
    EXPECT_TRUE(fs::exists(session_file()));
}

TEST_F(CliFlows, FailedStepsStopOrContinue) {
    const std::string steps =
        R"([{"op": "sleep", "ms": 1}, {"op": "window.focus", "title": "x"}, {"op": "ui.find", "name": "OK"},
            {"op": "mouse.move", "x": 1}])";
    // A failed step fails the command; the report still says how far it got.
    ProcessResult r = run({"batch", "run", steps});
    ASSERT_EQ(r.exit_code, 1) << describe(r);
    json j = parse_output(r);
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["error"], "Step #1 (window.focus) failed: Window management requires Windows");
    EXPECT_EQ(j["completed"], false);
    EXPECT_EQ(j["failed_step"], 1);
    EXPECT_EQ(j["steps_executed"], 2);
    EXPECT_EQ(j["steps_total"], 4);
    EXPECT_EQ(j["results"][1]["error"], "Window management requires Windows");
    EXPECT_EQ(j["results"][1]["ok"], false);

    r = run({"batch", "run", "--continue-on-error", steps});
    ASSERT_EQ(r.exit_code, 1) << describe(r);
    j = parse_output(r);
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["error"], "Step #1 (window.focus) failed: Window management requires Windows (3 steps failed)");
    EXPECT_EQ(j["completed"], false);
    EXPECT_FALSE(j.contains("failed_step"));
    EXPECT_EQ(j["steps_executed"], 4);
    EXPECT_EQ(j["results"][2]["error"], "Window management requires Windows");
    EXPECT_EQ(j["results"][3]["error"], "Missing y");
}

TEST_F(CliFlows, ProcessWaits) {
    Subprocess child({"sleep", "30"});
    const std::string pid = std::to_string(child.pid());
    ProcessResult r = run({"wait", "process", " " + pid + " ", "--timeout-ms", "5000"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    json j = parse_output(r);
    EXPECT_EQ(j["matched"], true);
    EXPECT_EQ(j["processes"], (json::array({{{"pid", child.pid()}, {"name", "sleep"}}})));
    EXPECT_TRUE(j["waited_ms"].is_number());

    EXPECT_EQ(error_of({"wait", "process", "no-such-program-xyz", "--timeout-ms", "0"}),
              "Timed out after 0ms waiting for process 'no-such-program-xyz' (gone=false)");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of({"wait", "process", pid, "--gone", "--timeout-ms", "200", "--interval-ms", "0"}),
              "Timed out after 200ms waiting for process '" + pid + "' (gone=true)");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);

    r = run({"wait", "process", "no-such-program-xyz", "--gone"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    j = parse_output(r);
    EXPECT_EQ(j["gone"], true);
    EXPECT_FALSE(j.contains("processes"));
}

// A process that has exited but whose parent has not collected it yet (here
// this test, which holds its child unreaped) is gone, by id and by name, as
// `process list` no longer shows it.
TEST_F(CliFlows, ProcessWaitsCountAnExitedChildAsGone) {
    const std::string name = "zombie-" + std::to_string(::getpid());
    fs::copy_file("/bin/true", dir() / name);
    Subprocess child({(dir() / name).string()});
    const std::string pid = std::to_string(child.pid());
    auto state = [&] {
        const std::string stat = read_file("/proc/" + pid + "/stat");
        const size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
    };
    for (int i = 0; i < 500 && state() != 'Z'; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(state(), 'Z') << "the child never exited";

    struct Case {
        std::string target;
        bool gone;
    };
    for (const Case& c : {Case{pid, true}, Case{pid, false}, Case{name, true}, Case{name, false}}) {
        SCOPED_TRACE(c.target + (c.gone ? " --gone" : ""));
        std::vector<std::string> args{"wait", "process", c.target, "--timeout-ms", c.gone ? "10000" : "0"};
        if (c.gone) args.push_back("--gone");
        const ProcessResult r = run(args);
        if (c.gone) {
            ASSERT_EQ(r.exit_code, 0) << describe(r);
            EXPECT_EQ(parse_output(r)["gone"], true);
        } else {
            ASSERT_EQ(r.exit_code, 1) << describe(r);
            EXPECT_EQ(parse_output(r)["error"],
                      "Timed out after 0ms waiting for process '" + c.target + "' (gone=false)");
        }
    }
    const json listed = parse_output(run({"process", "list", "--query", name}));
    EXPECT_EQ(listed["processes"], json::array());
    EXPECT_EQ(state(), 'Z') << "the child was collected during the test";
}

TEST_F(CliFlows, DesktopWaitsOnLinux) {
    EXPECT_EQ(error_of({"wait", "window", "--title", "x", "--timeout-ms", "0"}), "Window management requires Windows");
    // A desktop this build cannot read ends the ui and ocr waits at once with
    // its error, in either mode: no time-out message, and never "gone".
    EXPECT_EQ(error_of({"wait", "ui", "--name", "OK"}), "Window management requires Windows");
    EXPECT_EQ(error_of({"wait", "ui", "--name", "OK", "--gone"}), "Window management requires Windows");
    EXPECT_EQ(error_of({"wait", "ocr", "Done"}), "Screen capture requires Windows");
    EXPECT_EQ(error_of({"wait", "ocr", "Done", "--gone"}), "Screen capture requires Windows");
}

TEST_F(CliFlows, PreviewLatestAndDiffOnFixtureBundles) {
    ProcessResult r = run({"preview", "recipes"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(parse_output(r)["recipes"].size(), 2u);

    const std::string none = "No preview snapshots captured yet. Run `preview capture` first.";
    EXPECT_EQ(error_of({"preview", "latest"}), none);
    EXPECT_TRUE(fs::is_directory(previews()));  // the previews folder is made on first use
    EXPECT_EQ(error_of({"preview", "latest", "-o", (dir() / "elsewhere").string()}), none);

    // two bundles by hand: a soft gradient, and the same picture with a white square on it
    auto picture = [](bool square) {
        Picture p{40, 30, std::vector<uint8_t>(40 * 30 * 4)};
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                uint8_t* px = p.rgba.data() + (y * 40 + x) * 4;
                const bool lit = square && x >= 10 && x < 20 && y >= 10 && y < 20;
                px[0] = lit ? 255 : uint8_t(40 + x * 3);
                px[1] = lit ? 255 : uint8_t(40 + y * 3);
                px[2] = lit ? 255 : 90;
                px[3] = 255;
            }
        return p;
    };
    auto bundle = [&](const std::string& name, bool square, const std::string& windows) {
        const fs::path b = previews() / name;
        fs::create_directories(b);
        write_png(b / "annotated.png", picture(square));
        write_file(b / "state.json", "{\"windows\": " + windows + "}");
        write_file(b / "manifest.json", "{\"bundle_id\": \"" + name + "\"}");
        return b;
    };
    const fs::path a = bundle("bundle_a", false, R"([{"hwnd": 10, "title": "Editor"}])");
    const fs::path b = bundle("bundle_b", true, R"([{"hwnd": 11, "title": "Mail"}])");
    write_file(previews() / "latest.json", json{{"bundle_id", "bundle_a"}, {"_bundle_dir", a.string()}}.dump());

    r = run({"preview", "latest"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    json j = parse_output(r);
    EXPECT_EQ(j["bundle_id"], "bundle_a");
    EXPECT_EQ(j["_bundle_dir"], a.string());
    EXPECT_EQ(j["_manifest_path"], (a / "manifest.json").string());
    EXPECT_EQ(j["summary_path"], (a / "SUMMARY.md").string());
    EXPECT_EQ(j["manifest"], (json{{"bundle_id", "bundle_a"}}));

    r = run({"preview", "diff", a.string(), b.string()});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    j = parse_output(r);
    EXPECT_EQ(j["opened_windows"], (json::array({{{"hwnd", 11}, {"title", "Mail"}}})));
    EXPECT_EQ(j["closed_windows"], (json::array({{{"hwnd", 10}, {"title", "Editor"}}})));
    const double ratio = j["mean_pixel_delta_ratio"];
    EXPECT_GT(ratio, 0.0);
    EXPECT_LT(ratio, 1.0);
    const fs::path diff_dir = j["_bundle_dir"].get<std::string>();
    EXPECT_EQ(diff_dir.parent_path(), previews());
    EXPECT_EQ(diff_dir.filename().string().rfind("diff_", 0), 0u);
    EXPECT_EQ(read_file(diff_dir / "diff.png").substr(1, 3), "PNG");
    EXPECT_EQ(json::parse(read_file(diff_dir / "manifest.json"))["bundle_id"], j["bundle_id"]);

    // relative bundle folders are taken from the current folder; -o picks the root
    r = run({"preview", "diff", "previews/bundle_a", "previews/bundle_a", "-o", "out"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    j = parse_output(r);
    EXPECT_EQ(j["mean_pixel_delta_ratio"], 0.0);
    EXPECT_EQ(fs::path(j["_bundle_dir"].get<std::string>()).parent_path(), "out");
    EXPECT_TRUE(fs::exists(dir() / "out" / fs::path(j["bundle_id"].get<std::string>()) / "diff.png"));

    std::string e = error_of({"preview", "diff", a.string(), (previews() / "nothing").string()});
    EXPECT_EQ(e, "Failed to read '" + (previews() / "nothing" / "state.json").string() +
                     "': No such file or directory (os error 2)");
}

// A bundle's image that decodes to far more than a screen holds (here 16000 x
// 16000 pixels in a file of a few MB, 1 GB as RGBA) is refused from its
// header: the diff fails at once, its memory that of a small diff.
TEST_F(CliFlows, PreviewDiffRefusesImagesLargerThanAScreen) {
    for (const char* name : {"a", "b", "huge"}) {
        fs::create_directories(previews() / name);
        write_file(previews() / name / "state.json", "{\"windows\": []}");
    }
    write_file(previews() / "a" / "annotated.png", black_png(64, 48));
    write_file(previews() / "b" / "annotated.png", black_png(64, 48));
    write_file(previews() / "huge" / "annotated.png", black_png(16000, 16000));
    // Memory the sanitizer holds back after it was freed would hide what the program holds.
    const EnvOverrides run_env = merge_env(
        env(), {{"QUILLON_PREVIEW_DIR", previews().string()}, {"ASAN_OPTIONS", "quarantine_size_mb=0"}});
    auto peak_kb = [&](const std::string& a, std::chrono::milliseconds* took) {
        const auto start = std::chrono::steady_clock::now();
        const ProcessResult r = run_program({TOVAK_TEST_PEAK_MEMORY, tovak_exe().string(), "preview", "diff",
                                             (previews() / a).string(), (previews() / "b").string()},
                                            run_env, {}, 90s, dir().string());
        *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return std::pair(r.exit_code, std::stol("0" + r.out));
    };
    std::chrono::milliseconds small_took{}, huge_took{};
    const auto [small_code, small_kb] = peak_kb("a", &small_took);
    const auto [huge_code, huge_kb] = peak_kb("huge", &huge_took);
    EXPECT_EQ(small_code, 0);
    EXPECT_EQ(huge_code, 1);
    EXPECT_LT(huge_kb, small_kb + 32 * 1024);
    EXPECT_LT(huge_took, small_took + 5s);
    EXPECT_EQ(error_of({"preview", "diff", (previews() / "huge").string(), (previews() / "b").string()}),
              "Failed to read '" + (previews() / "huge" / "annotated.png").string() +
                  "': Image of 16000x16000 pixels is too large to decode (at most 33554432 pixels)");
}

// A bundle's picture may be a BMP, its rows stored either way: the diff
// against the same picture as a PNG is nothing.
TEST_F(CliFlows, PreviewDiffReadsBmpRowsInEitherOrder) {
    Picture picture{40, 30, std::vector<uint8_t>(40 * 30 * 4)};
    for (size_t i = 0; i < picture.rgba.size(); i += 4) {
        const size_t pixel = i / 4;
        picture.rgba[i] = uint8_t(pixel % 40 * 6);
        picture.rgba[i + 1] = uint8_t(pixel / 40 * 8);
        picture.rgba[i + 2] = 90;
        picture.rgba[i + 3] = 255;
    }
    for (const char* name : {"png", "top_down", "bottom_up"}) {
        fs::create_directories(previews() / name);
        write_file(previews() / name / "state.json", "{\"windows\": []}");
    }
    write_png(previews() / "png" / "annotated.png", picture);
    write_file(previews() / "top_down" / "annotated.png", bmp_file(picture, true));
    write_file(previews() / "bottom_up" / "annotated.png", bmp_file(picture, false));
    for (const char* name : {"top_down", "bottom_up"}) {
        const ProcessResult r = run({"preview", "diff", (previews() / "png").string(), (previews() / name).string()});
        ASSERT_EQ(r.exit_code, 0) << name << ": " << describe(r);
        EXPECT_EQ(parse_output(r)["mean_pixel_delta_ratio"], 0.0) << name;
    }
}

TEST_F(CliFlows, PreviewCaptureNeedsTheScreen) {
    EXPECT_EQ(error_of({"preview", "capture", "-o", "caps"}), "Screen capture requires Windows");
    EXPECT_FALSE(fs::exists(dir() / "caps" / "latest.json"));
}

}  // namespace
