#pragma once
// Windows path forms, as text: the same rules in both builds.
#include <string>
#include <string_view>

namespace tovak {

// The plain form of an extended-length Windows path, "\\?\C:\dir\file" as
// "C:\dir\file" and "\\?\UNC\server\share\file" as "\\server\share\file", when
// that form names the same file for every program: it fits in MAX_PATH and
// holds no name that the plain form would read otherwise (a trailing dot or
// space, a device name such as NUL, a wildcard or stream colon). Otherwise,
// and for any other text, the path unchanged.
std::string plain_drive_path(std::string_view path);

}  // namespace tovak
