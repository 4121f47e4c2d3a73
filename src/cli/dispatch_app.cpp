#include "cli/dispatch.h"
#include "cli/grammar_app.h"
#include "cli/overloaded.h"
#include "core/apps/operations.h"

namespace tovak::cli {

Json dispatch_app(AppCommand& cmd, session::LoadedSession&) {
    using A = AppCommand;
    return std::visit(
        Overloaded{
            [](const A::Installed& c) {
                auto apps = win32_apps::list_installed_apps(c.query, c.publisher);
                return Json{{"count", apps.size()}, {"apps", win32_apps::installed_apps_to_json(apps)}};
            },
            [](const A::Search& c) { return win32_apps::winget_search(c.query, c.limit); },
            [](const A::Upgrades&) { return win32_apps::winget_upgrades(); },
            [](const A::Install& c) {
                return win32_apps::install_app(c.target, c.silent, c.interactive, c.arg, c.elevated, c.location,
                                               c.sha256, c.all_users_shortcuts, c.timeout);
            },
            [](const A::Update& c) {
                return win32_apps::winget_upgrade(c.target, c.all, c.silent, c.interactive, c.timeout);
            },
            [](const A::Uninstall& c) {
                return win32_apps::uninstall_app(c.target, c.silent, c.pkg_mgr, c.elevated, c.timeout);
            },
        },
        cmd.value);
}

}  // namespace tovak::cli
