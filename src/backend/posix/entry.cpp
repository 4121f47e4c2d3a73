#include "backend/entry.h"

namespace tovak::win32 {

std::vector<std::string> program_args(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void init_stdio() {}

}  // namespace tovak::win32
