#include "backend/local_time.h"

#include <time.h>

namespace tovak::win32 {

LocalTime local_time(int64_t unix_seconds) {
    LocalTime out;
    const __time64_t t = unix_seconds;
    if (_localtime64_s(&out.tm, &t) == 0) {
        std::tm copy = out.tm;
        const __time64_t as_utc = _mkgmtime64(&copy);
        if (as_utc != -1) out.utc_offset_seconds = static_cast<int32_t>(as_utc - t);
    } else {
        _gmtime64_s(&out.tm, &t);
    }
    return out;
}

}  // namespace tovak::win32
