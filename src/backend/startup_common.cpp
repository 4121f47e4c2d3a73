// Startup items through the registry helpers (both builds; the registry
// itself is only there on Windows).
#include "backend/registry.h"
#include "backend/startup.h"

namespace tovak::win32 {

Json startup_entries_to_json(const std::vector<StartupEntry>& entries) {
    Json out = Json::array();
    for (const auto& e : entries)
        out.push_back({{"name", e.name}, {"command", e.command}, {"scope", e.scope}, {"location", e.location}});
    return out;
}

Json startup_add(const std::string& name, const std::string& command, bool machine) {
    reg_write_string(machine ? RegRoot::LocalMachine : RegRoot::CurrentUser, kRunKey, name, command);
    return {{"name", name}, {"command", command}, {"scope", scope_word(machine)}};
}

Json startup_remove(const std::string& name, bool machine) {
    reg_delete_value(machine ? RegRoot::LocalMachine : RegRoot::CurrentUser, kRunKey, name);
    return {{"removed", name}, {"scope", scope_word(machine)}};
}

}  // namespace tovak::win32
