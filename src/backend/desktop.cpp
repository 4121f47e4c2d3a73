#include "backend/desktop.h"

namespace tovak::win32 {

bool desktop_isolated(const std::string& name) {
    static const char kDefault[] = "default";
    if (name.size() != 7) return !name.empty();
    for (size_t i = 0; i < 7; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != kDefault[i]) return true;
    }
    return false;
}

}  // namespace tovak::win32
