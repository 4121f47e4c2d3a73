#include "backend/registry.h"
#include "backend/screen.h"
#include "backend/services.h"
#include "backend/startup.h"
#include "cli/dispatch.h"
#include "cli/grammar_sys.h"
#include "cli/overloaded.h"

namespace tovak::cli {

Json dispatch_sys(SysCommand& cmd, session::LoadedSession&) {
    using S = SysCommand;
    return std::visit(
        Overloaded{
            [](const S::Info&) { return win32::system_info(); },
            [](const S::Displays&) {
                auto displays = win32::list_displays();
                return Json{{"count", displays.size()}, {"displays", win32::displays_to_json(displays)}};
            },
            [](const S::ServiceList& c) {
                auto services = win32::list_services(c.query, c.status);
                return Json{{"count", services.size()}, {"services", win32::services_to_json(services)}};
            },
            [](const S::ServiceStart& c) { return win32::control_service(c.name, "start"); },
            [](const S::ServiceStop& c) { return win32::control_service(c.name, "stop"); },
            [](const S::ServiceRestart& c) { return win32::control_service(c.name, "restart"); },
            [](const S::StartupList&) {
                auto items = win32::startup_list();
                return Json{{"count", items.size()}, {"items", win32::startup_entries_to_json(items)}};
            },
            [](const S::StartupAdd& c) { return win32::startup_add(c.name, c.command, c.machine); },
            [](const S::StartupRemove& c) { return win32::startup_remove(c.name, c.machine); },
            [](const S::EnvGet& c) { return win32::env_get(c.name, c.machine); },
            [](const S::EnvSet& c) { return win32::env_set(c.name, c.value, c.machine); },
        },
        cmd.value);
}

}  // namespace tovak::cli
