#include "cli/startup.h"

#include "support/unicode.h"

namespace tovak::cli {

bool json_flag(const std::vector<std::string>& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--") break;  // the command's own words from here on
        if (args[i] == "--json" || args[i] == "-j") return true;
    }
    return false;
}

bool needs_reexec(const std::string& target, const win32::CurrentDesktop& current) {
    if (iequals_ascii(target, "default") || iequals_ascii(target, "winsta0\\default")) return current.isolated;
    return !iequals_ascii(target, current.name);
}

std::string desktop_station_name(const std::string& target) {
    if (iequals_ascii(target, "default")) return "winsta0\\default";
    if (target.find('\\') != std::string::npos) return target;
    return "winsta0\\" + target;
}

Json reexec_failure_json(const std::string& message, const win32::CurrentDesktop& current) {
    return Json{{"ok", false},
                {"error", "Desktop re-exec failed: " + message},
                {"desktop_name", current.name},
                {"desktop_isolated", current.isolated}};
}

}  // namespace tovak::cli
