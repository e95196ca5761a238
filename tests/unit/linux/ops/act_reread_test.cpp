// When the read after an act waits for the application, and for how long.
#include <gtest/gtest.h>

#include "linux/ops/act_reread.h"

namespace linux_backend {
namespace {

using std::chrono::milliseconds;

TEST(RereadPlan, SettlesWhereNothingConfirmedTheEffect) {
    const backend::ActionCallOutcome delivered{};
    const backend::ActionCallOutcome partial{wire::Dispatch::Unknown, "input_partial: x", true, {}};
    const backend::ActionCallOutcome blocked{wire::Dispatch::NotDispatched, "input_blocked: x", true, {}};
    EXPECT_TRUE(portal_reread_plan(delivered).settle);
    EXPECT_TRUE(portal_reread_plan(partial).settle);
    EXPECT_FALSE(portal_reread_plan(blocked).settle);
    EXPECT_FALSE(portal_reread_plan(backend::NotDispatched{"refused"}).settle);

    EXPECT_FALSE(action_reread_plan(milliseconds(0)).settle) << "GTK 3 acts within the call";
    const RereadPlan gtk4 = action_reread_plan(milliseconds(250));
    EXPECT_TRUE(gtk4.settle);
    EXPECT_EQ(gtk4.min_span, milliseconds(250) + kTimerMargin);
}

TEST(QuietPlan, NoWaitOutlastsTheTransactionTimeout) {
    const RereadPlan gtk4{true, milliseconds(300)};
    const std::tuple<RereadPlan, uint32_t, tree::QuietPlan> cases[] = {
        {RereadPlan{}, 5000, tree::QuietPlan{}},
        {RereadPlan{true, milliseconds(0)}, 5000, {milliseconds(0), kInputPause, kSettleLimit}},
        {gtk4, 5000, {milliseconds(300), kInputPause, milliseconds(300) + kSettleLimit}},
        {gtk4, 200, {milliseconds(200), milliseconds(50), milliseconds(200)}},
        {gtk4, 20, {milliseconds(20), milliseconds(20), milliseconds(20)}},
        {gtk4, 0, {milliseconds(0), milliseconds(0), milliseconds(0)}},
    };
    for (const auto& [plan, timeout, expected] : cases) {
        const tree::QuietPlan got = quiet_plan(plan, timeout);
        EXPECT_EQ(got.min_span, expected.min_span) << timeout;
        EXPECT_EQ(got.pause, expected.pause) << timeout;
        EXPECT_EQ(got.window, expected.window) << timeout;
    }
}

}  // namespace
}  // namespace linux_backend
