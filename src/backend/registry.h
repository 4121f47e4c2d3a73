#pragma once
// Single registry values (always the 64-bit view) and the persistent
// environment variables kept in the registry.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// A value exactly as stored: its registry type and its bytes.
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
struct RegValue {
    uint32_t type = 0;
    std::vector<uint8_t> data;
};
// None when the key or value is missing or unreadable.
std::optional<RegValue> reg_read_value(RegRoot root, const std::string& key, const std::string& name);
// Writes a value back as it was read (creating missing keys). Throws tovak::Error
// with the messages of reg_write_string.
void reg_write_value(RegRoot root, const std::string& key, const std::string& name, const RegValue& value);
// A text value of the given type (kRegSz or kRegExpandSz). Throws as reg_write_string.
void reg_write_text(RegRoot root, const std::string& key, const std::string& name, const std::string& data,
                    uint32_t type);

// The key that holds the persistent environment of the scope.
RegRoot env_root(bool machine);
const char* env_key(bool machine);
inline const char* scope_word(bool machine) { return machine ? "machine" : "user"; }

// {name, value (null when unset), scope, process_value (null when unset)}. Never throws.
Json env_get(const std::string& name, bool machine);
// Writes the variable and broadcasts WM_SETTINGCHANGE "Environment"; {name,
// value, scope}. A variable stored as REG_EXPAND_SZ stays so (its %NAME%
// references keep expanding); any other is written as REG_SZ. Throws tovak::Error.
Json env_set(const std::string& name, const std::string& value, bool machine);

}  // namespace tovak::win32
