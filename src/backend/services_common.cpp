// Parsing and filtering of the service control tool's listing (both builds).
#include <algorithm>
#include <cctype>

#include "backend/services.h"
#include "support/unicode.h"

namespace tovak::win32 {

namespace {

std::string lower(std::string_view s) { return to_lower_unicode(s); }

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Unsigned 32-bit decimal with an optional leading "+".
std::optional<uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + uint64_t(c - '0');
        if (v > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::vector<ServiceInfo> parse_sc_queryex(std::string_view text) {
    std::vector<ServiceInfo> out;
    ServiceInfo current;
    auto flush = [&] {
        if (!current.name.empty()) out.push_back(std::move(current));
        current = ServiceInfo{};
    };
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == text.npos ? text.npos : nl - start);
        start = nl == text.npos ? text.size() + 1 : nl + 1;
        line = trim_unicode(line);

        if (line.size() > 12 && starts_with(line, "SERVICE_NAME:")) {
            flush();
            current.name = std::string(trim_unicode(line.substr(13)));
        } else if (line.size() > 12 && starts_with(line, "DISPLAY_NAME:")) {
            current.display_name = std::string(trim_unicode(line.substr(13)));
        } else if (line.size() >= 5 && starts_with(line, "STATE") && line.find(':') != line.npos) {
            // "STATE : 4  RUNNING" -> the second word after the colon.
            std::string_view rest = line.substr(line.find(':') + 1);
            std::vector<std::string_view> words;
            for (size_t i = 0; i < rest.size();) {
                while (i < rest.size() && is_space(rest[i])) ++i;
                size_t j = i;
                while (j < rest.size() && !is_space(rest[j])) ++j;
                if (j > i) words.push_back(rest.substr(i, j - i));
                i = j;
            }
            if (words.size() >= 2) current.status = lower(words[1]);
        } else if (line.size() >= 3 && starts_with(line, "PID") && line.find(':') != line.npos) {
            auto pid = parse_u32(trim_unicode(line.substr(line.find(':') + 1)));
            current.pid = pid && *pid != 0 ? pid : std::nullopt;
        }
    }
    flush();
    return out;
}

std::vector<ServiceInfo> filter_services(std::vector<ServiceInfo> services, const std::optional<std::string>& query,
                                         const std::optional<std::string>& status) {
    const std::string q = query ? lower(*query) : std::string();
    const std::string st = status ? lower(*status) : std::string();
    std::vector<ServiceInfo> out;
    for (auto& s : services) {
        if (!q.empty() && lower(s.name).find(q) == std::string::npos &&
            lower(s.display_name).find(q) == std::string::npos)
            continue;
        if (!st.empty() && lower(s.status).find(st) == std::string::npos) continue;
        out.push_back(std::move(s));
    }
    return out;
}

Json services_to_json(const std::vector<ServiceInfo>& services) {
    Json out = Json::array();
    for (const auto& s : services) {
        Json o = {{"name", s.name}, {"display_name", s.display_name}, {"status", s.status}};
        o["start_type"] = s.start_type ? Json(*s.start_type) : Json(nullptr);
        o["pid"] = s.pid ? Json(*s.pid) : Json(nullptr);
        o["binpath"] = s.binpath ? Json(*s.binpath) : Json(nullptr);
        out.push_back(std::move(o));
    }
    return out;
}

std::vector<std::string> sc_query_args() { return {"queryex", "state=", "all"}; }

std::vector<std::string> sc_control_args(const std::string& action, const std::string& name) {
    return {action, name};
}

}  // namespace tovak::win32
