// The installed-software inventory's parts common to both builds.
#include "backend/apps.h"

namespace tovak::apps {

bool is_user_hive(const std::string& name) {
    static const std::string suffix = "_Classes";
    bool classes = name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    return name.starts_with("S-1-5-21-") && !classes;
}

}  // namespace tovak::apps
