#include "support/warn.h"

#include <cstdio>

namespace tovak {

void warn(const std::string& text) {
    const std::string line = "Warning: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace tovak
