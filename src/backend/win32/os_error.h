#pragma once
// System error texts of the Windows backend.
#include <cstdint>
#include <string>

#include "support/error.h"

namespace tovak::win32 {

// The system's message for an error code or HRESULT, trailing line breaks and
// spaces removed; empty when the system has none.
std::string system_message(uint32_t code);
// "The system cannot find the file specified. (os error 2)".
std::string os_error_text(uint32_t code);
// An Error holding the text of GetLastError().
Error last_os_error();

}  // namespace tovak::win32
