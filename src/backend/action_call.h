// The action-call launcher: one blocking accessibility call on a thread of its
// own, a bounded wait for its result, then a look at the target's windows to
// judge what happened; at most 8 such calls outstanding in the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wire/result.h"
#include "wire/reply.h"

namespace backend {

// Success, or the failure already as reply text.
using CallResult = wire::Result<wire::Unit>;

// A one-shot blocking call. It runs on its own thread and is dropped there.
using ActionCall = std::function<CallResult()>;

inline constexpr uint32_t kMaxActionCalls = 8;

struct ActionCallOutcome {
    wire::Dispatch dispatch = wire::Dispatch::Submitted;
    std::optional<std::string> reason;
    // Whether the call's own result (or the end of its thread) was seen.
    bool returned = true;
    // The target process's top-level windows, filled only when not returned.
    std::vector<wire::BlockingWindow> windows;
};

// What became of the target while a call blocked.
enum class TargetChange : uint8_t { None, Closed, NewWindow };

// The launcher's view of the target's windows, taken on the caller's thread.
struct CallObserver {
    std::function<TargetChange()> observe;
    // The target process's top-level windows, at most 16.
    std::function<std::vector<wire::BlockingWindow>()> blocking_windows;
};

struct LaunchTimings {
    std::chrono::milliseconds first_wait{400};
    std::chrono::milliseconds watch{1400};  // after the first wait ran out
    std::chrono::milliseconds poll{40};
};

// The decision table of a call's outcome: a result always decides; without
// one, an observed change decides, and the passed deadline gives "call_pending".
std::optional<ActionCallOutcome> judge_call_outcome(const std::optional<CallResult>& result,
                                                    TargetChange change, bool deadline_passed);

// Runs `call` and judges its outcome, or refuses with
// "action_calls_exhausted: 8" (the call never runs) when no slot is free.
wire::Result<ActionCallOutcome> run_action_call(ActionCall call, const CallObserver& observer,
                                                const LaunchTimings& timings = {});

// Calls whose thread has not finished yet.
uint32_t outstanding_action_calls();

}  // namespace backend
