#include "support/time.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace tovak {

Timestamp now_timestamp() {
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    int64_t secs = ns / 1000000000;
    int64_t rem = ns % 1000000000;
    if (rem < 0) {
        rem += 1000000000;
        --secs;
    }
    return {secs, static_cast<uint32_t>(rem)};
}

std::string limit_text(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::optional<std::chrono::milliseconds> parse_milliseconds(std::string_view text) {
    if (text.empty() || text.size() > 12) return std::nullopt;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return std::chrono::milliseconds(v);
}

double unix_seconds(const Timestamp& t) {
    if (t.seconds < 0) return 0;
    return static_cast<double>(t.seconds) + static_cast<double>(t.nanos / 100 * 100) / 1e9;
}

std::string format_rfc3339(const std::tm& local, uint32_t nanos, int32_t utc_offset_seconds) {
    char buf[96];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                          local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string out(buf, static_cast<size_t>(n));
    if (nanos != 0) {
        if (nanos % 1000000 == 0) {
            n = std::snprintf(buf, sizeof buf, ".%03u", nanos / 1000000);
        } else if (nanos % 1000 == 0) {
            n = std::snprintf(buf, sizeof buf, ".%06u", nanos / 1000);
        } else {
            n = std::snprintf(buf, sizeof buf, ".%09u", nanos);
        }
        out.append(buf, static_cast<size_t>(n));
    }
    const int32_t off = utc_offset_seconds;
    const int32_t mins = std::abs(off) / 60;
    n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", off < 0 ? '-' : '+', mins / 60, mins % 60);
    out.append(buf, static_cast<size_t>(n));
    return out;
}

}  // namespace tovak
