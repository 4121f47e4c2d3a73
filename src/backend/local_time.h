#pragma once
// Local calendar time of the system's time zone.
#include <cstdint>
#include <ctime>

namespace tovak::win32 {

struct LocalTime {
    std::tm tm{};                     // local broken-down time
    int32_t utc_offset_seconds = 0;   // local minus UTC
};

LocalTime local_time(int64_t unix_seconds);

}  // namespace tovak::win32
