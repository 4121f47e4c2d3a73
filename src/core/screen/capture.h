#pragma once
// Screen capture for callers that hold the region as command-line text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/screen.h"
#include "support/json.h"

namespace tovak::screen {

using win32::ScreenCapture;

// Signed 32-bit decimal: an optional "+" or "-" and one or more ASCII digits.
// Throws tovak::Error with the number parser's texts ("cannot parse integer
// from empty string", "invalid digit found in string", "number too large to
// fit in target type", "number too small to fit in target type").
int32_t parse_i32(std::string_view text);

// "x,y,width,height" (white space around the numbers allowed) as a Rect with
// its centre. Throws tovak::Error.
Rect parse_region(std::string_view text);

// win32::capture_screen with the region given as text.
ScreenCapture capture_region(std::optional<uint64_t> monitor, const std::optional<std::string>& window,
                             std::optional<uint64_t> hwnd, const std::optional<std::string>& title,
                             const std::optional<std::string>& region, bool focus);

// The answer of `screen pixel` from the pixels captured at (x, y): `x`, `y`,
// `r`, `g`, `b` and `hex` ("#rrggbb", lower case). Throws tovak::Error when
// the buffer holds no whole pixel.
Json pixel_result(int32_t x, int32_t y, const std::vector<uint8_t>& pixels);

}  // namespace tovak::screen
