// The reply of an "act" from its result: the outcome, the blocking windows and
// the tree read afterwards (or why it failed).
#pragma once

#include <string>

#include "linux/ops/act_result.h"
#include "wire/reply.h"

namespace linux_backend {

// `foreground_kind` tells whether the action was one of the foreground kinds.
wire::Reply act_reply(std::string id, bool foreground_kind, ActResult result);

}  // namespace linux_backend
