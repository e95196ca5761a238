// What became of an action: refused before anything was sent, or judged by
// the action-call launcher's rules after the call or the input.
#pragma once

#include <string>
#include <variant>

#include "backend/action_call.h"

namespace backend {

// Refused or failed before anything reached the application or the input
// queue; the reason is the whole reply text.
struct NotDispatched {
    std::string reason;
};

using ActOutcome = std::variant<NotDispatched, ActionCallOutcome>;

}  // namespace backend
