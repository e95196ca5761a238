// The result of an "act": what happened to the action, and the window's tree
// read again afterwards or why there is none.
#pragma once

#include <string>
#include <variant>

#include "backend/action_call.h"
#include "linux/ops/action_texts.h"
#include "wire/reply.h"

namespace linux_backend {

// Refused or failed before anything reached the application or the input
// queue; the reason is the whole reply text.
struct NotDispatched {
    std::string reason;
};

using ActOutcome = std::variant<NotDispatched, backend::ActionCallOutcome>;

struct ActResult {
    ActOutcome outcome;
    // The re-read tree, or the observation error text.
    std::variant<wire::TreeObservation, std::string> observation;
};

// The result of an action refused before anything was sent: the refusal as
// its reason and, instead of a tree, the marker that nothing was re-read.
inline ActResult not_dispatched_outcome(std::string refusal) {
    return ActResult{NotDispatched{std::move(refusal)}, std::string(texts::kNotReread)};
}

}  // namespace linux_backend
