// Time formats.
#include <gtest/gtest.h>

#include "backend/local_time.h"
#include "support/time.h"

namespace tovak {
namespace {

std::tm local(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return t;
}

TEST(Time, Rfc3339UsesTheFewestFractionDigitsAndTheOffset) {
    const std::tm t = local(2024, 3, 14, 18, 26, 53);
    EXPECT_EQ(format_rfc3339(t, 0, 9 * 3600), "2024-03-14T18:26:53+09:00");
    EXPECT_EQ(format_rfc3339(t, 123000000, 9 * 3600), "2024-03-14T18:26:53.123+09:00");
    EXPECT_EQ(format_rfc3339(t, 123456000, 0), "2024-03-14T18:26:53.123456+00:00");
    EXPECT_EQ(format_rfc3339(t, 123456700, -(5 * 3600 + 30 * 60)), "2024-03-14T18:26:53.123456700-05:30");
    EXPECT_EQ(format_rfc3339(t, 1, 0), "2024-03-14T18:26:53.000000001+00:00");
}

TEST(Time, UnixSecondsKeep100NanosecondSteps) {
    EXPECT_DOUBLE_EQ(unix_seconds({1700000000, 123456789}), 1700000000.1234567);
    EXPECT_EQ(unix_seconds({-5, 0}), 0.0);
}

TEST(Time, NowIsAfter2020AndFormatsLocally) {
    const Timestamp now = now_timestamp();
    EXPECT_GT(now.seconds, 1577836800);
    EXPECT_LT(now.nanos, 1000000000u);
    EXPECT_EQ(local_time_text("%Y-%m-%dT%H:%M:%S", now).size(), 19u);
    const std::string rfc = rfc3339_local(now);
    EXPECT_EQ(rfc.substr(0, 19), local_time_text("%Y-%m-%dT%H:%M:%S", now));
}

}  // namespace
}  // namespace tovak
