#include "core/apps/inventory.h"

#include <algorithm>
#include <set>
#include <utility>

#include "support/unicode.h"

namespace tovak::win32_apps {

Json installed_apps_to_json(const std::vector<InstalledApp>& apps) {
    Json out = Json::array();
    for (const auto& a : apps) {
        out.push_back(Json{{"key_name", a.key_name},
                           {"name", a.name},
                           {"version", a.version},
                           {"publisher", a.publisher},
                           {"scope", a.scope},
                           {"install_location", a.install_location},
                           {"install_date", a.install_date},
                           {"estimated_size_kb", a.estimated_size_kb ? Json(*a.estimated_size_kb) : Json(nullptr)},
                           {"uninstall_string", a.uninstall_string},
                           {"quiet_uninstall_string", a.quiet_uninstall_string}});
    }
    return out;
}

}  // namespace tovak::win32_apps

namespace tovak::apps {

using win32_apps::InstalledApp;

std::vector<InstalledApp> finish_inventory(std::vector<InstalledApp> collected, const std::optional<std::string>& query,
                                           const std::optional<std::string>& publisher) {
    const std::string q = query ? to_lower_unicode(*query) : std::string();
    const std::string p = publisher ? to_lower_unicode(*publisher) : std::string();
    std::set<std::pair<std::string, std::string>> seen;
    std::vector<std::pair<std::string, InstalledApp>> kept;  // lower-cased name, record
    for (auto& app : collected) {
        std::string lower_name = to_lower_unicode(app.name);
        if (!seen.emplace(lower_name, to_lower_unicode(app.version)).second) continue;
        if (query && lower_name.find(q) == std::string::npos &&
            to_lower_unicode(app.key_name).find(q) == std::string::npos)
            continue;
        if (publisher && to_lower_unicode(app.publisher).find(p) == std::string::npos) continue;
        kept.emplace_back(std::move(lower_name), std::move(app));
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<InstalledApp> out;
    out.reserve(kept.size());
    for (auto& [lower, app] : kept) out.push_back(std::move(app));
    return out;
}

}  // namespace tovak::apps
