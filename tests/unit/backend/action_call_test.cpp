// The action-call launcher: its decision table, results seen early or while
// watching, outcomes judged from the target, and the limit of 8 outstanding
// calls, with stand-in calls and an observer in place of the desktop.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "backend/action_call.h"

namespace backend {
namespace {

using namespace std::chrono_literals;
using wire::Dispatch;

constexpr LaunchTimings kFast{20ms, 150ms, 5ms};

// Holds calls until opened.
class Gate {
public:
    void wait() {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return open_; });
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

ActionCall blocked_call(std::shared_ptr<Gate> gate, CallResult result = wire::Unit{}) {
    return [gate, result] {
        gate->wait();
        return result;
    };
}

// Waits until every call thread of the test has ended.
void expect_all_calls_finish() {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (outstanding_action_calls() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(outstanding_action_calls(), 0u);
}

struct Observed {
    std::atomic<int> observations{0};
    TargetChange change = TargetChange::None;
    CallObserver observer() {
        return {[this] {
                    ++observations;
                    return change;
                },
                [] { return std::vector<wire::BlockingWindow>{{7, 42, "Dialog", "dlg", true}}; }};
    }
};

TEST(JudgeCallOutcome, Table) {
    const CallResult ok = wire::Unit{};
    const CallResult failed = wire::err(std::string("declined: 应用对 DoAction 返回 false"));
    struct Case {
        std::optional<CallResult> result;
        TargetChange change;
        bool passed;
        std::optional<Dispatch> dispatch;  // none: undecided
        std::optional<std::string> reason;
        bool returned;
    };
    const Case cases[] = {
        {ok, TargetChange::None, false, Dispatch::Submitted, std::nullopt, true},
        // A result decides whatever was observed and whether time is up.
        {ok, TargetChange::Closed, true, Dispatch::Submitted, std::nullopt, true},
        {failed, TargetChange::NewWindow, true, Dispatch::Unknown, failed.error(), true},
        {std::nullopt, TargetChange::Closed, false, Dispatch::Submitted, "目标窗口已关闭", false},
        {std::nullopt, TargetChange::NewWindow, true, Dispatch::Submitted, "目标进程出现了新的顶层窗口", false},
        {std::nullopt, TargetChange::None, true, Dispatch::Unknown, "call_pending", false},
        {std::nullopt, TargetChange::None, false, std::nullopt, std::nullopt, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        auto out = judge_call_outcome(k.result, k.change, k.passed);
        ASSERT_EQ(out.has_value(), k.dispatch.has_value()) << i;
        if (!out) continue;
        EXPECT_EQ(out->dispatch, *k.dispatch) << i;
        EXPECT_EQ(out->reason, k.reason) << i;
        EXPECT_EQ(out->returned, k.returned) << i;
        EXPECT_TRUE(out->windows.empty()) << i;
    }
}

TEST(RunActionCall, ResultsWithinTheFirstWaitNeedNoObservation) {
    struct Case {
        ActionCall call;
        Dispatch dispatch;
        std::optional<std::string> reason;
    };
    Case cases[] = {
        {[] { return CallResult(wire::Unit{}); }, Dispatch::Submitted, std::nullopt},
        {[] { return CallResult(wire::err(std::string("ref_stale: gone"))); }, Dispatch::Unknown, "ref_stale: gone"},
        // A call thread that ends without a result.
        {[]() -> CallResult { throw std::runtime_error("boom"); }, Dispatch::Unknown, "动作调用线程未返回结果"},
    };
    for (Case& k : cases) {
        Observed seen;
        auto out = run_action_call(std::move(k.call), seen.observer(), LaunchTimings{2s, 1s, 5ms});
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out->dispatch, k.dispatch);
        EXPECT_EQ(out->reason, k.reason);
        EXPECT_TRUE(out->returned);
        EXPECT_TRUE(out->windows.empty());
        EXPECT_EQ(seen.observations, 0);
    }
    expect_all_calls_finish();
}

TEST(RunActionCall, ResultTakenWhileWatching) {
    Observed seen;
    // Far longer than the first wait, so the result comes while watching.
    ActionCall late = [] {
        std::this_thread::sleep_for(300ms);
        return CallResult(wire::err(std::string("provider_timeout: x")));
    };
    auto out = run_action_call(std::move(late), seen.observer(), LaunchTimings{20ms, 2s, 5ms});
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->dispatch, Dispatch::Unknown);
    EXPECT_EQ(out->reason, "provider_timeout: x");
    EXPECT_TRUE(out->returned);
    EXPECT_TRUE(out->windows.empty());
    EXPECT_GT(seen.observations, 0);
    expect_all_calls_finish();
}

TEST(RunActionCall, OutcomesJudgedFromTheTargetCarryItsWindows) {
    const std::pair<TargetChange, std::string> cases[] = {
        {TargetChange::Closed, "目标窗口已关闭"},
        {TargetChange::NewWindow, "目标进程出现了新的顶层窗口"},
        {TargetChange::None, "call_pending"},
    };
    auto gate = std::make_shared<Gate>();
    for (const auto& [change, reason] : cases) {
        Observed seen;
        seen.change = change;
        auto began = std::chrono::steady_clock::now();
        auto out = run_action_call(blocked_call(gate), seen.observer(), kFast);
        auto took = std::chrono::steady_clock::now() - began;
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out->reason, reason);
        EXPECT_FALSE(out->returned);
        ASSERT_EQ(out->windows.size(), 1u);
        EXPECT_EQ(out->windows[0].title, "Dialog");
        if (change == TargetChange::None) {
            EXPECT_EQ(out->dispatch, Dispatch::Unknown);
            EXPECT_GE(took, kFast.first_wait + kFast.watch);
        } else {
            EXPECT_EQ(out->dispatch, Dispatch::Submitted);
        }
    }
    // The given-up calls keep their slots until they return.
    EXPECT_EQ(outstanding_action_calls(), 3u);
    gate->open();
    expect_all_calls_finish();
}

TEST(RunActionCall, EightOutstandingCallsRefuseTheNinthUntilOneReturns) {
    auto gate = std::make_shared<Gate>();
    Observed seen;
    for (uint32_t i = 0; i < kMaxActionCalls; ++i) {
        auto out = run_action_call(blocked_call(gate), seen.observer(), kFast);
        ASSERT_TRUE(out.ok()) << i;
        EXPECT_EQ(out->reason, "call_pending");
    }
    std::atomic<bool> ran{false};
    auto refused = run_action_call(
        [&ran] {
            ran = true;
            return CallResult(wire::Unit{});
        },
        seen.observer(), kFast);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "action_calls_exhausted: 8");
    gate->open();
    expect_all_calls_finish();
    EXPECT_FALSE(ran);
    // Long enough for the call's thread to start and return on a busy machine.
    auto again = run_action_call([] { return CallResult(wire::Unit{}); }, seen.observer(), LaunchTimings{2s, 1s, 5ms});
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->dispatch, Dispatch::Submitted);
    expect_all_calls_finish();
}

}  // namespace
}  // namespace backend
