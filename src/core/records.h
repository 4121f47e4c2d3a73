#pragma once
// Small records shared by many commands: rectangles, OCR results, window descriptions.
// Their JSON writers and readers live beside them (records.cpp).
#include <cstdint>
#include <string>
#include <vector>

namespace tovak {

// A rectangle in pixels (physical virtual-desktop pixels for desktop objects).
struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t center_x = 0;  // x + width / 2, rounded down
    int32_t center_y = 0;  // y + height / 2, rounded down
};

struct OcrWord {
    std::string text;
    Rect rect;
};

struct OcrLine {
    std::string ref;  // "@tN"
    std::string text;
    Rect rect;
    std::vector<OcrWord> words;  // reading order
};

// One top-level window.
struct WindowInfo {
    uint64_t hwnd = 0;
    std::string hwnd_hex;  // "0x" + upper-case hex, at least 8 digits
    uint32_t pid = 0;
    std::string process_name;
    std::string class_name;
    std::string title;
    std::string state;  // "normal", "minimized", "maximized" or "hidden"
    bool visible = false;
    bool is_foreground = false;
    bool is_topmost = false;
    bool is_responding = false;
    Rect rect;
};

}  // namespace tovak
