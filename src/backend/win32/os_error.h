#pragma once
// System error texts of the Windows backend.
#include <cstdint>
#include <string>

#include "support/error.h"

namespace tovak::win32 {

// "The system cannot find the file specified. (os error 2)".
std::string os_error_text(uint32_t code);
// An Error holding the text of GetLastError().
Error last_os_error();

}  // namespace tovak::win32
