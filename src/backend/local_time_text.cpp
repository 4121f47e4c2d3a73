// The program's local-time texts, on top of the system's local time.
#include <ctime>

#include "backend/local_time.h"

namespace tovak {

std::string local_time_text(const char* format, const Timestamp& t) {
    const win32::LocalTime lt = win32::local_time(t.seconds);
    char buf[128];
    const size_t n = std::strftime(buf, sizeof buf, format, &lt.tm);
    return std::string(buf, n);
}

std::string rfc3339_local(const Timestamp& t) {
    const win32::LocalTime lt = win32::local_time(t.seconds);
    return format_rfc3339(lt.tm, t.nanos, lt.utc_offset_seconds);
}

}  // namespace tovak
