#pragma once
// Startup items: the values of the Run keys of the user and of the machine.
#include <string>
#include <vector>

#include "support/json.h"

namespace tovak::win32 {

inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct StartupEntry {
    std::string name;
    std::string command;
    std::string scope;     // "user" or "machine"
    std::string location;  // "HKCU\\Software\\...\\Run" or "HKLM\\..."
};

// User entries, then machine entries, each in registry order. Never throws.
std::vector<StartupEntry> startup_list();
// JSON array of {name, command, scope, location}.
Json startup_entries_to_json(const std::vector<StartupEntry>& entries);
// {name, command, scope}. Throws tovak::Error (the registry write's error).
Json startup_add(const std::string& name, const std::string& command, bool machine);
// {removed, scope}. Throws tovak::Error (the registry delete's error).
Json startup_remove(const std::string& name, bool machine);

}  // namespace tovak::win32
