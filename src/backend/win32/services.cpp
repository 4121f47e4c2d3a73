#include "backend/services.h"

#include <windows.h>

#include "backend/process.h"
#include "backend/tools.h"
#include "support/error.h"
#include "support/unicode.h"

namespace tovak::win32 {

namespace {

std::string tool_text(const std::string& raw) { return decode_output(raw); }

}  // namespace

std::vector<ServiceInfo> list_services(const std::optional<std::string>& query,
                                       const std::optional<std::string>& status) {
    ToolResult r;
    try {
        r = run_system_tool("sc.exe", sc_query_args());
    } catch (const Error& e) {
        throw Error::wrap(e, "Failed to execute sc.exe");
    }
    // The exit code is not looked at: whatever was printed is parsed.
    return filter_services(parse_sc_queryex(child_text(r.out)), query, status);
}

Json control_service(const std::string& name, const std::string& input_action) {
    const std::string action = to_lower_unicode(input_action);
    auto ok = [&] { return Json{{"service", name}, {"action", action}, {"status", "ok"}}; };
    if (action == "start" || action == "stop") {
        ToolResult r = run_system_tool("sc.exe", sc_control_args(action, name));
        if (r.exit_code != 0) throw Error("sc " + action + " " + name + " failed: " + tool_text(r.out));
        return ok();
    }
    if (action == "restart") {
        try {
            run_system_tool("sc.exe", sc_control_args("stop", name));
        } catch (const Error&) {
            // The stop's outcome does not matter: the start decides.
        }
        Sleep(800);
        ToolResult r = run_system_tool("sc.exe", sc_control_args("start", name));
        if (r.exit_code != 0) throw Error("sc start " + name + " failed: " + tool_text(r.out));
        return ok();
    }
    throw Error("Unsupported service action: " + action);
}

}  // namespace tovak::win32
