// Pure parts of the screen and display backend, shared by both builds.
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "backend/screen.h"

namespace tovak::win32 {

double dpi_scale(uint32_t dpi) { return std::round(double(dpi) / 96.0 * 100.0) / 100.0; }

Json displays_to_json(const std::vector<DisplayInfo>& displays) {
    Json out = Json::array();
    for (const auto& d : displays)
        out.push_back({{"index", d.index},
                       {"device", d.device},
                       {"x", d.x},
                       {"y", d.y},
                       {"width", d.width},
                       {"height", d.height},
                       {"dpi", d.dpi},
                       {"scale", d.scale},
                       {"is_primary", d.is_primary}});
    return out;
}

std::string long_os_name(const std::optional<std::string>& product_name,
                         const std::optional<std::string>& build_number) {
    if (!product_name) return "Windows";
    std::string name = *product_name;
    bool eleven = false;
    if (build_number && !build_number->empty() &&
        build_number->find_first_not_of("0123456789") == std::string::npos) {
        // Digits only; a number too long for strtoull is certainly >= 22000.
        errno = 0;
        unsigned long long build = std::strtoull(build_number->c_str(), nullptr, 10);
        eleven = errno == ERANGE || build >= 22000;
    }
    if (eleven) {
        const std::string from = "Windows 10 ", to = "Windows 11 ";
        for (size_t pos = 0; (pos = name.find(from, pos)) != std::string::npos; pos += to.size())
            name.replace(pos, from.size(), to);
    }
    return name;
}

Json gib_rounded(double bytes) {
    double v = std::round(bytes / 1073741824.0 * 100.0) / 100.0;
    if (!std::isfinite(v)) return nullptr;
    return v;
}

}  // namespace tovak::win32
