// The tree read again after an act: once, or, when the application may show
// the act's effect later than the act's own answer, until it is done.
#pragma once

#include <chrono>
#include <cstdint>

#include "backend/act_outcome.h"
#include "linux/backend.h"
#include "linux/target_walk.h"
#include "tree/settling.h"
#include "wire/request.h"

namespace linux_backend {

// Between the starts of two reads while waiting for input sent through the
// portal, which the portal and the compositor pass on without waiting for
// the application to handle it: longer than an application was seen to go
// without a visible change while input was still on its way to it (one key
// arrives and is handled within 16 ms; 45 typed keys showed at most 27 ms
// between two changes of the text, with every core of the machine busy).
inline constexpr std::chrono::milliseconds kInputPause{50};
// How long past a toolkit's own delay the read waits for an application
// that keeps changing.
inline constexpr std::chrono::milliseconds kSettleLimit{1000};
// Added to a toolkit's timer: the timer fires on the application's main
// loop, which may be busy when it is due.
inline constexpr std::chrono::milliseconds kTimerMargin{50};

struct RereadPlan {
    // Read until two reads agree; otherwise read once.
    bool settle = false;
    // What the application's toolkit takes to carry the action out.
    std::chrono::milliseconds min_span{0};
};

// Whether the act is a key that activates the focused widget (Enter or
// Space alone), which a toolkit may carry out as late as an action call.
bool activates_focused_widget(const wire::ActionSpec& action);

// After input through the portal, which nothing confirms: settle, past
// `activation_delay` for a key that activates the focused widget. Nothing
// to wait for when none of the input reached the compositor.
RereadPlan portal_reread_plan(const backend::ActOutcome& outcome, const wire::ActionSpec& action,
                              std::chrono::milliseconds activation_delay);
// After an Action call that an application's toolkit carries out `delay`
// after answering it: settle past the delay.
RereadPlan action_reread_plan(std::chrono::milliseconds delay);

// The waits of a plan, none longer than the transaction time-out.
tree::QuietPlan quiet_plan(const RereadPlan& plan, uint32_t transaction_timeout_ms);

// The act's target read again as its observation (the act's root and limits,
// values and states included), by the plan.
wire::Result<FrameTree> reread_after_act(LinuxBackend& backend, const wire::ActParams& params, bool foreground,
                                         const RereadPlan& plan);

}  // namespace linux_backend
