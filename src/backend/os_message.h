#pragma once
// The system's error messages as the program shows them.
#include <string>
#include <string_view>

namespace tovak::win32 {

// What stands for an insert when the caller does not know what it named.
inline constexpr std::string_view kUnknownInsert = "the file";

// A system message read without its inserts filled ("Bad EXE format for %1.",
// "%1 is not a valid Win32 application."): each insert (%1 to %99, with or
// without a !format! part) becomes `subject`; "%%" becomes "%".
std::string fill_message_inserts(std::string_view message, std::string_view subject);

}  // namespace tovak::win32
