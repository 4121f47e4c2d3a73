// The system settings of Windows (clipboard, registry, startup items, services,
// autologon) have no counterpart here: each operation fails with a clear error.
#include "backend/autologon.h"
#include "backend/clipboard.h"
#include "backend/registry.h"
#include "backend/services.h"
#include "backend/startup.h"
#include "backend/tools.h"
#include "support/error.h"

namespace tovak::win32 {

std::string clipboard_get() { throw Error("Clipboard access requires Windows"); }
Json clipboard_set(const std::string&) { throw Error("Clipboard access requires Windows"); }
Json clipboard_clear() { throw Error("Clipboard access requires Windows"); }

std::optional<std::string> reg_read_string(RegRoot, const std::string&, const std::string&) { return std::nullopt; }
void reg_write_string(RegRoot, const std::string&, const std::string&, const std::string&) {
    throw Error("Registry access requires Windows");
}
void reg_write_text(RegRoot, const std::string&, const std::string&, const std::string&, uint32_t) {
    throw Error("Registry access requires Windows");
}
std::optional<RegValue> reg_read_value(RegRoot, const std::string&, const std::string&) { return std::nullopt; }
void reg_write_value(RegRoot, const std::string&, const std::string&, const RegValue&) {
    throw Error("Registry access requires Windows");
}
void reg_write_dword_hklm(const std::string&, const std::string&, uint32_t) {
    throw Error("Registry access requires Windows");
}
void reg_delete_value(RegRoot, const std::string&, const std::string&) {
    throw Error("Registry access requires Windows");
}
RegRoot env_root(bool machine) { return machine ? RegRoot::LocalMachine : RegRoot::CurrentUser; }
const char* env_key(bool machine) {
    return machine ? "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment" : "Environment";
}
Json env_get(const std::string&, bool) { throw Error("Persistent environment variables require Windows"); }
Json env_set(const std::string&, const std::string&, bool) {
    throw Error("Persistent environment variables require Windows");
}

std::vector<StartupEntry> startup_list() { throw Error("Startup items require Windows"); }

std::vector<ServiceInfo> list_services(const std::optional<std::string>&, const std::optional<std::string>&) {
    throw Error("Services require Windows");
}
Json control_service(const std::string&, const std::string&) { throw Error("Services require Windows"); }

Json autologon_status() { throw Error("Autologon requires Windows"); }
Json configure_autologon(bool, const std::optional<std::string>&, const std::string&,
                         const std::optional<std::string>&, bool) {
    throw Error("Autologon requires Windows");
}
Json schedule_reboot(uint32_t delay_sec, bool dry_run) {
    if (dry_run) return reboot_dry_run(delay_sec);
    throw Error("Reboot requires Windows");
}

ToolResult run_system_tool(const std::string& program, const std::vector<std::string>&) {
    throw Error("Running " + program + " requires Windows");
}

}  // namespace tovak::win32
