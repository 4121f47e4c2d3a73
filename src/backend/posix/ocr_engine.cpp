#include "backend/ocr_engine.h"

#include "support/error.h"

namespace tovak::win32 {

namespace {

class UnavailableEngine final : public OcrEngine {
public:
    std::vector<RecognizedLine> recognize(const RgbaImage&, const std::optional<std::string>&) override {
        throw UnavailableError("Windows OCR requires Windows");
    }
};

}  // namespace

OcrEngine& system_ocr_engine() {
    static UnavailableEngine engine;
    return engine;
}

}  // namespace tovak::win32
