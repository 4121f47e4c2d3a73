#include "backend/posix/os_error.h"

#include <cerrno>
#include <cstring>

namespace tovak::win32 {

std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

Error last_os_error() { return Error(os_error_text(errno)); }

}  // namespace tovak::win32
