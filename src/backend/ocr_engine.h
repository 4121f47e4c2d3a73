#pragma once
// The platform's text recognizer: an RGBA image and an optional BCP-47
// language tag in, recognised lines with their words' floating-point boxes
// (relative to the image's top-left corner) out. Windows OCR in the windows
// build; the linux build answers "Windows OCR requires Windows".
#include <optional>
#include <string>
#include <vector>

#include "support/image.h"

namespace tovak::win32 {

struct RecognizedWord {
    std::string text;
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

struct RecognizedLine {
    std::string text;
    std::vector<RecognizedWord> words;
};

class OcrEngine {
public:
    virtual ~OcrEngine() = default;
    // Lines in the recognizer's order. Throws tovak::Error; never a partial list.
    virtual std::vector<RecognizedLine> recognize(const RgbaImage& image, const std::optional<std::string>& language) = 0;
};

// The desktop's recognizer (win32/ocr_engine.cpp, posix/ocr_engine.cpp).
OcrEngine& system_ocr_engine();

}  // namespace tovak::win32
