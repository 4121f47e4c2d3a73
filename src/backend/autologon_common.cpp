// Pure parts of the autologon and reboot operations (both builds).
#include "backend/autologon.h"

namespace tovak::win32 {

std::vector<std::string> reboot_args(uint32_t delay_sec) {
    return {"/r", "/t", std::to_string(delay_sec), "/f", "/c", "quillon resume reboot"};
}

Json reboot_dry_run(uint32_t delay_sec) {
    std::string command = "shutdown.exe";
    for (const auto& a : reboot_args(delay_sec)) command += " " + a;
    return {{"dry_run", true}, {"command", command}, {"delay_sec", delay_sec}};
}

Json autologon_status_object(const std::optional<std::string>& auto_admin_logon,
                             const std::optional<std::string>& default_username,
                             const std::optional<std::string>& default_domain, bool password_set,
                             const std::optional<std::string>& passwordless_build_version,
                             const std::optional<std::string>& no_lock_screen) {
    auto or_null = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
    return {
        {"platform", "windows"},
        {"enabled", auto_admin_logon && *auto_admin_logon == "1"},
        {"auto_admin_logon", auto_admin_logon.value_or("0")},
        {"default_username", default_username.value_or("")},
        {"default_domain", default_domain.value_or("")},
        {"default_password_set", password_set},
        {"device_passwordless_build_version", or_null(passwordless_build_version)},
        {"no_lock_screen", or_null(no_lock_screen)},
    };
}

}  // namespace tovak::win32
