#include "backend/wall_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>

#include "backend/deadline.h"

namespace backend {
namespace {

TEST(UnixMsFrom, Table) {
    struct Case {
        int64_t sec, nsec, want;
    };
    const Case cases[] = {
        {0, 0, 0},
        {0, 999999, 0},
        {0, 1000000, 1},
        {1700000000, 123456789, 1700000000123},
        {-1, 999999999, 0},  // before 1970
        {-1700000000, 0, 0},
        {INT64_MAX / 1000, 999999999, INT64_MAX},  // the sum overflows
        {INT64_MAX / 1000 + 1, 0, INT64_MAX},      // the product overflows
        {INT64_MAX, 0, INT64_MAX},
    };
    for (const Case& c : cases) EXPECT_EQ(unix_ms_from(c.sec, c.nsec), c.want) << c.sec;
}

TEST(NowUnixMs, FollowsTheSystemClock) {
    auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    int64_t now = now_unix_ms();
    auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST(DeadlineAfter, SaturatesInsteadOfWrapping) {
    const SteadyTime start = std::chrono::steady_clock::now();
    EXPECT_EQ(deadline_after(start, 0), start);
    EXPECT_EQ(deadline_after(start, 1500), start + std::chrono::milliseconds(1500));
    EXPECT_EQ(deadline_after(start, UINT64_MAX), SteadyTime::max());
    EXPECT_EQ(deadline_after(start, uint64_t{INT64_MAX}), SteadyTime::max());
    EXPECT_EQ(deadline_after(start, uint64_t{INT64_MAX} / 1000000), SteadyTime::max());
    EXPECT_EQ(deadline_after(SteadyTime::max() - std::chrono::milliseconds(1), 2),
              SteadyTime::max());
    EXPECT_GT(deadline_after(1000), start);
}

TEST(MsUntil, Table) {
    struct Case {
        int64_t deadline, now;
        uint64_t want;
    };
    const Case cases[] = {
        {1000, 400, 600},
        {1000, 1000, 0},
        {1000, 1001, 0},
        {-5, 1700000000000, 0},
        {INT64_MAX, 0, uint64_t{INT64_MAX}},
        {INT64_MAX, INT64_MIN, UINT64_MAX},
    };
    for (const Case& c : cases) EXPECT_EQ(ms_until(c.deadline, c.now), c.want) << c.deadline;
}

}  // namespace
}  // namespace backend
