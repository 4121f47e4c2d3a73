#pragma once
// System error texts of the Windows backend.
#include <cstdint>
#include <string>
#include <string_view>

#include "backend/os_message.h"

#include "support/error.h"

namespace tovak::win32 {

// The system's message for an error code or HRESULT, trailing line breaks and
// spaces removed, its inserts (%1) filled with `subject`; empty when the
// system has none.
std::string system_message(uint32_t code, std::string_view subject = kUnknownInsert);
// "The system cannot find the file specified. (os error 2)".
std::string os_error_text(uint32_t code, std::string_view subject = kUnknownInsert);
// The same for an error about the file `name`, which fills the inserts in
// quotes: "Bad EXE format for 'C:\x.txt'. (os error 193)".
std::string os_error_text_for(uint32_t code, const std::string& name);
// An Error holding the text of GetLastError().
Error last_os_error();

}  // namespace tovak::win32
