#pragma once
// Errors made from a Win32 error code: the system's text for the code and the
// code as an HRESULT, "Access is denied. (0x80070005)".
#include <windows.h>

#include <string>

#include "support/error.h"

namespace tovak::win32 {

std::string platform_error_text(DWORD code);
inline Error platform_error(DWORD code) { return Error(platform_error_text(code)); }
inline Error last_platform_error() { return platform_error(GetLastError()); }

}  // namespace tovak::win32
