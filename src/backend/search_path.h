#pragma once
// Finding a program on the executable search path, the one lookup for every
// command that starts a program by name.
#include <optional>
#include <string>

namespace tovak::win32 {

// The file the program `name` resolves to along `folders` (a PATH value; this
// process's PATH when none): on Windows the name as given when it has an
// extension, then with each PATHEXT extension (".COM;.EXE;.BAT;.CMD" when
// unset); elsewhere the PATHEXT forms (when set) and then the name itself, which
// must be executable. The current folder is never searched, and a name holding
// a folder separator is not looked up. None when no folder holds it.
std::optional<std::string> find_on_path(const std::string& name, const std::optional<std::string>& folders = std::nullopt);

}  // namespace tovak::win32
