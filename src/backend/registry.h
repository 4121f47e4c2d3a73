#pragma once
// Single registry values (always the 64-bit view) and the persistent
// environment variables kept in the registry.
#include <cstdint>
#include <optional>
#include <string>

#include "support/json.h"

namespace tovak::win32 {

enum class RegRoot { CurrentUser, LocalMachine };

// The value as text: a REG_DWORD in decimal, anything else as UTF-16 text up
// to its first NUL. None when the key or value is missing, empty or unreadable.
std::optional<std::string> reg_read_string(RegRoot root, const std::string& key, const std::string& name);
// Writes a REG_SZ value, creating missing keys. Throws tovak::Error.
void reg_write_string(RegRoot root, const std::string& key, const std::string& name, const std::string& data);
// Writes a REG_DWORD value under HKEY_LOCAL_MACHINE. Throws tovak::Error.
void reg_write_dword_hklm(const std::string& key, const std::string& name, uint32_t data);
// Deletes a value (the key is not created). Throws tovak::Error.
void reg_delete_value(RegRoot root, const std::string& key, const std::string& name);

// The key that holds the persistent environment of the scope.
RegRoot env_root(bool machine);
const char* env_key(bool machine);
inline const char* scope_word(bool machine) { return machine ? "machine" : "user"; }

// {name, value (null when unset), scope, process_value (null when unset)}. Never throws.
Json env_get(const std::string& name, bool machine);
// Writes the variable as REG_SZ and broadcasts WM_SETTINGCHANGE "Environment";
// {name, value, scope}. Throws tovak::Error.
Json env_set(const std::string& name, const std::string& value, bool machine);

}  // namespace tovak::win32
