#include "backend/executable.h"

#include <unistd.h>

#include <climits>

namespace tovak::win32 {

std::optional<std::string> executable_path() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace tovak::win32
