#pragma once
// Automatic logon settings, the lock screen policy and the reboot command.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"

namespace tovak::win32 {

inline constexpr const char* kWinlogonKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
inline constexpr const char* kPasswordLessKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\PasswordLess\\Device";
inline constexpr const char* kPersonalizationKey = "SOFTWARE\\Policies\\Microsoft\\Windows\\Personalization";

// {platform, enabled, auto_admin_logon, default_username, default_domain,
//  default_password_set, device_passwordless_build_version, no_lock_screen}.
// The password itself is never read out. Never throws.
Json autologon_status();
// Enables (user, domain, password in the LSA store, optionally no lock screen)
// or disables automatic logon; then the status. Throws tovak::Error.
Json configure_autologon(bool enable, const std::optional<std::string>& username, const std::string& password,
                         const std::optional<std::string>& domain, bool skip_lockscreen);
// Runs `shutdown.exe /r /t <delay> /f /c "quillon resume reboot"`, or with
// `dry_run` only reports that command line. Throws tovak::Error.
Json schedule_reboot(uint32_t delay_sec, bool dry_run);

// --- pure parts (src/backend/autologon_common.cpp, both builds) ---

// The six arguments given to shutdown.exe.
std::vector<std::string> reboot_args(uint32_t delay_sec);
// The dry-run answer: {dry_run: true, command, delay_sec}.
Json reboot_dry_run(uint32_t delay_sec);
// The status object from the values read (absent = not there).
Json autologon_status_object(const std::optional<std::string>& auto_admin_logon,
                             const std::optional<std::string>& default_username,
                             const std::optional<std::string>& default_domain, bool password_set,
                             const std::optional<std::string>& passwordless_build_version,
                             const std::optional<std::string>& no_lock_screen);

}  // namespace tovak::win32
