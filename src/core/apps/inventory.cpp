#include "core/apps/inventory.h"

#include <algorithm>
#include <set>
#include <utility>

#include "support/error.h"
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

std::optional<InstalledApp> uninstall_match(const std::vector<InstalledApp>& matches, const std::string& target) {
    if (matches.empty()) return std::nullopt;
    const std::string wanted = to_lower_unicode(target);
    std::vector<const InstalledApp*> exact;
    for (const auto& app : matches)
        if (to_lower_unicode(app.name) == wanted || to_lower_unicode(app.key_name) == wanted) exact.push_back(&app);
    if (exact.size() == 1) return *exact.front();
    if (exact.empty() && matches.size() == 1) return matches.front();

    std::vector<const InstalledApp*> listed = exact;
    if (listed.empty())
        for (const auto& app : matches) listed.push_back(&app);
    std::string list;
    for (const InstalledApp* app : listed) {
        if (!list.empty()) list += ", ";
        list += "'" + app->name + "' (";
        if (!app->version.empty()) list += "version " + app->version + ", ";
        list += "key '" + app->key_name + "')";
    }
    throw Error("'" + target + "' matches " + std::to_string(listed.size()) + " installed programs" +
                (exact.empty() ? "" : " exactly") + ": " + list +
                ". Give the exact display name or key name of the one to uninstall.");
}

}  // namespace tovak::apps
