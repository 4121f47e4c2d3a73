#pragma once
// Software management: winget search, upgrade, install and uninstall, local or
// downloaded installers, and the installed-software inventory. The runs go
// through the shared process runner; the platform parts are in backend/apps.h.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/apps/inventory.h"
#include "support/json.h"

namespace tovak::win32_apps {

// The full path of winget: on the search path, in %LOCALAPPDATA%\Microsoft\WindowsApps,
// or in the first (by name) Microsoft.DesktopAppInstaller_* folder of
// %ProgramFiles%\WindowsApps. Throws "winget.exe not found on PATH or in WindowsApps".
std::string find_winget();
// The entry's path when its name begins with "Microsoft.DesktopAppInstaller_".
std::optional<std::filesystem::path> is_app_installer_dir(const std::filesystem::directory_entry& entry);

// {backend, query, count, results, raw}
Json winget_search(const std::string& query, uint64_t limit);
// {backend, count, upgrades}
Json winget_upgrades();
// {mode "winget_upgrade", target, all, result}
Json winget_upgrade(const std::optional<std::string>& target, bool all, bool silent, bool interactive, double timeout);

// {mode "registry_uninstall", app, command, result} or {mode "winget_uninstall", target, result}
Json uninstall_app(const std::string& target, bool silent, bool pkg_mgr, bool elevated, double timeout);

// {target, mode "local_installer", installer, args, result, public_shortcuts} or
// {target, mode "winget", result}
Json install_app(const std::string& target, bool silent, bool interactive, const std::vector<std::string>& args,
                 bool elevated, const std::optional<std::string>& location, const std::optional<std::string>& sha256,
                 bool all_users_shortcuts, double timeout);
// The entry's path when it looks like the installed program: an .exe without "unins" in its name.
std::optional<std::filesystem::path> is_app_exe(const std::filesystem::directory_entry& entry);

// The registered programs, filtered by name (or key name) and publisher, sorted by name.
std::vector<InstalledApp> list_installed_apps(const std::optional<std::string>& query,
                                              const std::optional<std::string>& publisher);

}  // namespace tovak::win32_apps
