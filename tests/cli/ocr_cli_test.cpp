// `ocr read` and `ocr find` in the linux build: clear errors, no files touched.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "image_file.h"
#include "isolated_env.h"
#include "json_output.h"
#include "text.h"

using namespace tovak::test;
using Json = nlohmann::json;

namespace {

// A 2 x 1 RGBA PNG.
const char kPngBytes[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01\x08\x06\x00"
    "\x00\x00\xf4\x22\x7f\x8a\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9c\x63\xe0\x12\x91\xfb\x7f\xe2\xd2\x9d\xff\x00"
    "\x0e\xe1\x04\xb1\x96\x52\x1c\x94\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
const std::string kOcrPng(kPngBytes, sizeof kPngBytes - 1);

class OcrCli : public IsolatedEnv {
protected:
    std::filesystem::path tovak_dir() const { return home() / ".tovak"; }
    Json failing(const std::vector<std::string>& args) {
        std::vector<std::string> with_json = args;
        with_json.push_back("-j");
        const ProcessResult r = run_tovak(with_json);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        const Json out = parse_output(r);
        EXPECT_EQ(out.value("ok", true), false);
        return out;
    }
};

TEST_F(OcrCli, ImageReadFailsCleanlyWithoutTheRecognizer) {
    write_file((dir() / "page.png").string(), kOcrPng);
    // Files of the .tovak folder that must come through untouched.
    std::filesystem::create_directories(tovak_dir());
    write_file((tovak_dir() / "watch_cache.json").string(), "garbage");
    write_file((tovak_dir() / "knowledge.json").string(), "{\"version\":1}");

    const Json out = failing({"ocr", "read", "--image", "page.png", "--dark", "--lang", "en-US"});
    EXPECT_EQ(out["error"], "Windows OCR requires Windows");
    EXPECT_EQ(read_file((tovak_dir() / "watch_cache.json").string()), "garbage");
    EXPECT_EQ(read_file((tovak_dir() / "knowledge.json").string()), "{\"version\":1}");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tovak_dir()), {}), 2);
}

// A BMP whose rows are stored top-down decodes as well as one stored
// bottom-up: both reach the recognizer, which this build lacks.
TEST_F(OcrCli, BmpImagesOfEitherRowOrderReachTheRecognizer) {
    const Picture picture{4, 4, std::vector<uint8_t>(4 * 4 * 4, 200)};
    write_file((dir() / "top.bmp").string(), bmp_file(picture, true));
    write_file((dir() / "bottom.bmp").string(), bmp_file(picture, false));
    for (const char* file : {"top.bmp", "bottom.bmp"})
        EXPECT_EQ(failing({"ocr", "read", "--image", file})["error"], "Windows OCR requires Windows") << file;
}

TEST_F(OcrCli, BadImagesAndCapturesReportTheirCause) {
    // The errors name the file they are about.
    const Json missing = failing({"ocr", "read", "--image", "missing.png"});
    EXPECT_EQ(missing["error"].get<std::string>().rfind("Failed to read image 'missing.png': ", 0), 0u) << missing;
    EXPECT_NE(missing["error"].get<std::string>().find("(os error 2)"), std::string::npos) << missing;
    write_file((dir() / "bad.png").string(), "not a picture");
    const Json bad = failing({"ocr", "read", "--image", "bad.png"});
    EXPECT_EQ(bad["error"].get<std::string>().rfind("Failed to read image 'bad.png': Image decoding failed", 0), 0u)
        << bad;
    // So does a region that does not parse, in every command that takes one.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"ocr", "read", "--region", "10,20,0,x"},
          std::vector<std::string>{"ocr", "find", "Save", "--region", "10,20,0,x"},
          std::vector<std::string>{"screen", "capture", "--region", "10,20,0,x"}})
        EXPECT_EQ(failing(args)["error"], "Invalid region '10,20,0,x': invalid digit found in string") << args[0];

    EXPECT_EQ(failing({"ocr", "read"})["error"], "Screen capture requires Windows");
    EXPECT_EQ(failing({"ocr", "find", "Save", "--click", "--escape-on-miss"})["error"],
              "Screen capture requires Windows");
    EXPECT_FALSE(std::filesystem::exists(tovak_dir()));
}

TEST_F(OcrCli, ArgumentErrorsExitWithTwo) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"ocr", "find"}, {"ocr", "read", "Save"}, {"ocr", "find", "x", "--image", "a.png"},
          {"ocr", "find", "x", "--index", "-1"}}) {
        const ProcessResult r = run_tovak(args);
        EXPECT_EQ(r.exit_code, 2) << describe(r);
    }
}

}  // namespace
