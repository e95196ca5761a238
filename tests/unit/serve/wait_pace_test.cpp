#include "serve/wait_pace.h"

#include <gtest/gtest.h>

namespace serve {
namespace {

using std::chrono::milliseconds;

TEST(WaitPauseTest, AnsweredPollsKeepThePollIntervalOrFourTimesTheirCost) {
    const WaitPace pace{milliseconds(100), milliseconds(300), milliseconds(1500)};
    EXPECT_EQ(wait_pause(pace, milliseconds(0), 0), milliseconds(100));
    EXPECT_EQ(wait_pause(pace, milliseconds(10), 0), milliseconds(100));
    EXPECT_EQ(wait_pause(pace, milliseconds(50), 0), milliseconds(200));
}

TEST(WaitPauseTest, SilentPollsCostAProbeAndGrowToTheCeiling) {
    struct Case {
        milliseconds poll;
        unsigned silent;
        milliseconds want;
    };
    // A poll refused at once (took 0) still waits a probe's time; the
    // pause doubles per silent poll in a row, but never passes the ceiling
    // and never falls below the poll interval.
    const Case cases[] = {
        {milliseconds(1), 1, milliseconds(300)},     {milliseconds(1), 2, milliseconds(600)},
        {milliseconds(1), 3, milliseconds(1200)},    {milliseconds(1), 4, milliseconds(1500)},
        {milliseconds(1), 400, milliseconds(1500)},  {milliseconds(2000), 1, milliseconds(2000)},
        {milliseconds(500), 2, milliseconds(600)},
    };
    for (const Case& c : cases) {
        const WaitPace pace{c.poll, milliseconds(300), milliseconds(1500)};
        EXPECT_EQ(wait_pause(pace, milliseconds(0), c.silent), c.want) << c.poll.count() << " " << c.silent;
    }
}

TEST(WaitPauseTest, ACeilingBelowTheProbeStillWaitsTheProbe) {
    const WaitPace pace{milliseconds(1), milliseconds(40), milliseconds(0)};
    EXPECT_EQ(wait_pause(pace, milliseconds(0), 5), milliseconds(40));
    // A time-out of 0 fails every call unsent: still no back-to-back polls.
    const WaitPace zero{milliseconds(1), milliseconds(0), milliseconds(0)};
    EXPECT_GE(wait_pause(zero, milliseconds(0), 1000000), milliseconds(10));
}

}  // namespace
}  // namespace serve
