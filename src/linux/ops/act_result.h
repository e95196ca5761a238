// The result of an "act": what happened to the action, and the window's tree
// read again afterwards or why there is none.
#pragma once

#include <string>
#include <variant>

#include "backend/action_call.h"
#include "wire/reply.h"
#include "wire/result.h"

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
    wire::Result<wire::TreeObservation> observation;
};

}  // namespace linux_backend
