// tovak.exe's OCR under Wine, whose Windows Runtime has no OCR classes: the
// commands must fail with the step's message over the platform's error text.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <nlohmann/json.hpp>

#include "json_output.h"
#include "text.h"
#include "wine.h"

using namespace tovak::test;
using nlohmann::json;

namespace {

// A 2 x 1 RGBA PNG.
const char kPngBytes[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01\x08\x06\x00"
    "\x00\x00\xf4\x22\x7f\x8a\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9c\x63\xe0\x12\x91\xfb\x7f\xe2\xd2\x9d\xff\x00"
    "\x0e\xe1\x04\xb1\x96\x52\x1c\x94\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
const std::string kPng(kPngBytes, sizeof kPngBytes - 1);

}  // namespace

// Desktop*: the find captures the screen.
class DesktopOcr : public WineTest {};

TEST_F(DesktopOcr, RecognitionFailsCleanlyWithoutTheOcrClasses) {
    write_file((dir() / "page.png").string(), kPng);
    // One of the recognizer's steps, then the platform's text with its HRESULT.
    const std::regex failure(
        "(DataWriter::new failed|SoftwareBitmap::CreateCopyFromBuffer failed|"
        "No WinRT OCR recognizer languages available|RecognizeAsync failed): (.+ \\()?0x8[0-9A-F]{7}\\)?");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"ocr", "read", "--image", "page.png", "-j"},
          {"ocr", "find", "Save", "--region", "0,0,64,32", "-j"}}) {
        const ProcessResult r = run_tovak(args);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        const json out = parse_output(r);
        EXPECT_EQ(out.value("ok", true), false) << describe(r);
        EXPECT_TRUE(std::regex_match(out.value("error", std::string()), failure)) << describe(r);
    }
    // Nothing was recognised, so nothing was cached or learned.
    EXPECT_FALSE(std::filesystem::exists(home() / ".tovak" / "watch_cache.json"));
    EXPECT_FALSE(std::filesystem::exists(home() / ".tovak" / "knowledge.json"));
}
