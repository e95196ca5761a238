// The result of an "act": what happened to the action, and the window's tree
// read again afterwards or why there is none.
#pragma once

#include <string>
#include <variant>

#include "backend/act_outcome.h"
#include "linux/backend_texts.h"
#include "wire/reply.h"
#include "wire/result.h"

namespace linux_backend {

using backend::ActOutcome;
using backend::NotDispatched;

struct ActResult {
    ActOutcome outcome;
    // The re-read tree, or the observation error text.
    wire::Result<wire::TreeObservation> observation;
};

// The result of an action refused before anything was sent: the refusal as
// its reason and, instead of a tree, the marker that nothing was re-read.
inline ActResult not_dispatched_outcome(std::string refusal) {
    return ActResult{NotDispatched{std::move(refusal)}, wire::err(std::string(texts::kNotReread))};
}

}  // namespace linux_backend
