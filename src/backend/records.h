#pragma once
// Small records shared by the backends and the commands: rectangles, OCR results,
// window descriptions.
// Their JSON writers and readers live beside them (records.cpp).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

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

// A rectangle with its centre: center = origin + half the size, rounded down.
Rect make_rect(int32_t x, int32_t y, int32_t width, int32_t height);
// A rectangle from its edges: width = right - left and height = bottom - top,
// each 0 when below 1.
Rect rect_from_edges(int32_t left, int32_t top, int32_t right, int32_t bottom);

}  // namespace tovak

// JSON forms. Writers give objects (printed with sorted keys like all output);
// readers accept the object form or the array of the fields in record order and
// throw tovak::Error: "invalid type: string \"a\", expected struct Rect",
// "invalid length 5, expected struct Rect with 6 elements", "missing field `center_y`",
// "invalid value: integer `3000000000`, expected i32". A key given twice is refused
// while parsing the text, by parse_json_strict ("duplicate field `x`").
namespace tovak::win32 {

Json rect_to_json(const Rect& rect);
// Adds the key "rect" holding rect_to_json(rect) to `object`.
void serialize_rect_field(Json& object, const Rect& rect);
Json window_info_to_json(const WindowInfo& window);
// Appends `"key":{"x":..,"y":..,"width":..,"height":..,"center_x":..,"center_y":..}` to
// compact JSON text under construction, in record order and without white space,
// preceded by "," unless the text ends with the "{" that opens the object.
void write_rect_field(std::string& out, std::string_view key, const Rect& rect);

Rect rect_from_json(const Json& value);
WindowInfo window_info_from_json(const Json& value);

// True when `a` sorts before `b` ignoring case (full Unicode lower-casing, then
// UTF-8 bytes); equal names are not before each other, so stable sorts keep their order.
bool cmp_name_ci(std::string_view a, std::string_view b);

}  // namespace tovak::win32

namespace tovak::ocr {

Json ocr_word_to_json(const OcrWord& word);
Json ocr_line_to_json(const OcrLine& line);
OcrWord ocr_word_from_json(const Json& value);
OcrLine ocr_line_from_json(const Json& value);

}  // namespace tovak::ocr
