#pragma once
// Clock readings and the program's time formats.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tovak {

// A system-clock reading: seconds since 1970-01-01 UTC and the nanoseconds within
// that second (seconds may be negative for a clock set before 1970).
struct Timestamp {
    int64_t seconds = 0;
    uint32_t nanos = 0;
};

Timestamp now_timestamp();

// Milliseconds elapsed on the steady clock since `start`.
inline double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A time limit as messages name it: whole seconds as "20 s", else "1500 ms".
std::string limit_text(std::chrono::milliseconds limit);
// Whole milliseconds written as decimal digits (a time limit set in the
// environment); none for anything else or for more than 12 digits.
std::optional<std::chrono::milliseconds> parse_milliseconds(std::string_view text);

// Seconds since 1970 as a double with the fraction in 100 ns steps; 0 before 1970.
double unix_seconds(const Timestamp& t);

// RFC 3339 local time with the offset from its parts (backend/local_time.h
// reads them from the clock): the fraction has 3, 6 or 9 digits (the fewest
// that hold it exactly) and is left out when zero.
std::string format_rfc3339(const std::tm& local, uint32_t nanos, int32_t utc_offset_seconds);

}  // namespace tovak
