#pragma once
// Clipboard text (CF_UNICODETEXT). Each call opens and closes the clipboard itself.
#include <string>

#include "support/json.h"

namespace tovak::win32 {

// The clipboard's text, up to its first NUL. Throws tovak::Error
// ("OpenClipboard failed", or the system error when there is no text).
std::string clipboard_get();
// Replaces the clipboard with `text`; {"length": characters}. Throws tovak::Error.
Json clipboard_set(const std::string& text);
// Empties the clipboard; {"cleared": true}. Throws tovak::Error.
Json clipboard_clear();

}  // namespace tovak::win32
