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
    const wire::ActionSpec typing = wire::action::TypeText{"abc"};
    const wire::ActionSpec enter = wire::action::PressKey{"Enter", {}};
    const milliseconds gtk4(250);
    struct Case {
        const char* what;
        backend::ActOutcome outcome;
        wire::ActionSpec action;
        bool settle;
        milliseconds min_span;
    };
    const Case cases[] = {
        {"typed", delivered, typing, true, milliseconds(0)},
        {"partly typed", partial, typing, true, milliseconds(0)},
        {"nothing reached the compositor", blocked, typing, false, milliseconds(0)},
        {"refused", backend::NotDispatched{"refused"}, typing, false, milliseconds(0)},
        {"Enter activates a GTK 4 button late", delivered, enter, true, gtk4 + kTimerMargin},
        {"so does Space", delivered, wire::action::PressKey{"space", {}}, true, gtk4 + kTimerMargin},
        {"Ctrl+Enter is no activation", delivered, wire::action::PressKey{"enter", {wire::KeyModifier::Ctrl}},
         true, milliseconds(0)},
        {"another key", delivered, wire::action::PressKey{"end", {}}, true, milliseconds(0)},
    };
    for (const Case& k : cases) {
        const RereadPlan plan = portal_reread_plan(k.outcome, k.action, gtk4);
        EXPECT_EQ(plan.settle, k.settle) << k.what;
        EXPECT_EQ(plan.min_span, k.min_span) << k.what;
    }
    EXPECT_EQ(portal_reread_plan(delivered, enter, milliseconds(0)).min_span, milliseconds(0)) << "GTK 3";

    EXPECT_FALSE(action_reread_plan(milliseconds(0)).settle) << "GTK 3 acts within the call";
    const RereadPlan action = action_reread_plan(gtk4);
    EXPECT_TRUE(action.settle);
    EXPECT_EQ(action.min_span, gtk4 + kTimerMargin);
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
