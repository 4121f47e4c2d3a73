#pragma once
// UTF-8 <-> UTF-16 conversion for the Windows API. Invalid input becomes U+FFFD.
#include <string>

namespace tovak::win32 {

std::string to_utf8(const wchar_t* s, size_t len);
std::string to_utf8(const std::wstring& s);
inline std::string to_utf8(const wchar_t* s) { return s ? to_utf8(std::wstring(s)) : std::string(); }
std::wstring to_wide(const std::string& s);

}  // namespace tovak::win32
