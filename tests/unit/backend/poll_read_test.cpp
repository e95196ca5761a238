// Bounded polls: they end at the first read that shows what is waited for,
// at a failed read, or when the next read would begin past the limit.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "backend/poll_read.h"
#include "wire/result.h"

namespace backend {
namespace {

using std::chrono::milliseconds;
using Read = wire::Result<int>;

TEST(ReadUntil, EndsAtTheAwaitedReadAFailureOrTheLimit) {
    const Read failed = wire::err(std::string("gone"));
    struct Case {
        const char* what;
        std::vector<Read> reads;
        int limit_ms;
        size_t made;       // reads made
        Read result;
        int elapsed_ms;    // on the poll's clock
    };
    // Each read takes 2 ms; the step is 10 ms; the poll waits for a value of 3.
    const Case cases[] = {
        {"at once", {3}, 100, 1, 3, 2},
        {"third read", {1, 2, 3}, 100, 3, 3, 26},
        {"a failure ends it", {1, failed}, 100, 2, failed, 14},
        {"no room for another read", {1, 1, 1, 1, 1}, 30, 3, 1, 26},
        {"no limit: one read", {1, 3}, 0, 1, 1, 2},
    };
    for (const Case& k : cases) {
        auto t = PollClock::Clock::time_point{};
        PollClock clock{[&](milliseconds d) { t += d; }, [&] { return t; }};
        std::deque<Read> reads(k.reads.begin(), k.reads.end());
        size_t made = 0;
        Read got = read_until<Read>(
            [&] {
                ++made;
                t += milliseconds(2);
                Read r = reads.front();
                reads.pop_front();
                return r;
            },
            [](int v) { return v == 3; }, milliseconds(k.limit_ms), milliseconds(10), clock);
        EXPECT_EQ(made, k.made) << k.what;
        EXPECT_EQ(got, k.result) << k.what;
        EXPECT_EQ(std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count(), k.elapsed_ms) << k.what;
    }
}

}  // namespace
}  // namespace backend
