#pragma once
// Local calendar time of the system's time zone.
#include <cstdint>
#include <ctime>
#include <string>

#include "support/time.h"

namespace tovak::win32 {

struct LocalTime {
    std::tm tm{};                     // local broken-down time
    int32_t utc_offset_seconds = 0;   // local minus UTC
};

LocalTime local_time(int64_t unix_seconds);

}  // namespace tovak::win32

namespace tovak {

// strftime of the local time, e.g. "%Y-%m-%dT%H:%M:%S" or "%Y%m%d_%H%M%S".
std::string local_time_text(const char* format, const Timestamp& t);

// RFC 3339 local time with the offset: "2024-03-14T18:26:53.123456700+09:00".
std::string rfc3339_local(const Timestamp& t);

}  // namespace tovak
