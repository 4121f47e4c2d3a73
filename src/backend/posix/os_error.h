#pragma once
// System error texts of the POSIX backend.
#include <string>

#include "support/error.h"

namespace tovak::win32 {

// "No such file or directory (os error 2)".
std::string os_error_text(int code);
// An Error holding the text of errno.
Error last_os_error();

}  // namespace tovak::win32
