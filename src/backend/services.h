#pragma once
// OS services, listed and controlled through the service control tool sc.exe.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace tovak::win32 {

struct ServiceInfo {
    std::string name;
    std::string display_name;
    std::string status;  // lower-cased state word: running, stopped, start_pending...
    std::optional<std::string> start_type;  // not filled by the listing
    std::optional<uint32_t> pid;            // absent when 0 or unreadable
    std::optional<std::string> binpath;     // not filled by the listing
};

// Services listed by `sc.exe queryex state= all`, filtered by a lower-cased
// substring of name or display name (`query`) and of the state word (`status`).
// Throws tovak::Error when sc.exe cannot be started.
std::vector<ServiceInfo> list_services(const std::optional<std::string>& query,
                                       const std::optional<std::string>& status);
// JSON array of {name, display_name, status, start_type, pid, binpath}.
Json services_to_json(const std::vector<ServiceInfo>& services);
// Starts, stops or restarts (stop, 800 ms, start) a service;
// {service, action, status: "ok"}. Throws tovak::Error.
Json control_service(const std::string& name, const std::string& action);

// --- pure parts (src/backend/services_common.cpp, both builds) ---

// The service blocks of the tool's output (already decoded), in output order.
std::vector<ServiceInfo> parse_sc_queryex(std::string_view text);
// The services that pass both filters (absent or empty = keep all), in order.
std::vector<ServiceInfo> filter_services(std::vector<ServiceInfo> services, const std::optional<std::string>& query,
                                         const std::optional<std::string>& status);
// Arguments given to sc.exe.
std::vector<std::string> sc_query_args();
std::vector<std::string> sc_control_args(const std::string& action, const std::string& name);

}  // namespace tovak::win32
