#include "backend/local_time.h"

#include <time.h>

namespace tovak::win32 {

LocalTime local_time(int64_t unix_seconds) {
    LocalTime out;
    const time_t t = static_cast<time_t>(unix_seconds);
    if (localtime_r(&t, &out.tm)) {
        out.utc_offset_seconds = static_cast<int32_t>(out.tm.tm_gmtoff);
    } else {
        gmtime_r(&t, &out.tm);
    }
    return out;
}

}  // namespace tovak::win32
