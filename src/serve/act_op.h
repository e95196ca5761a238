// The worker's "act": the action through the backend's dispatcher, then the
// one reply with its outcome and the tree read afterwards.
#pragma once

#include <string>

#include "linux/act_result.h"
#include "linux/backend.h"
#include "serve/reply.h"
#include "serve/request.h"
#include "serve/server_shared.h"

namespace serve {

Reply run_act(const Request& request, linux_backend::LinuxBackend& backend, const SharedState& shared);

// The reply of an act result; `foreground_kind` tells whether the action was
// one of the foreground kinds.
Reply act_reply(std::string id, bool foreground_kind, linux_backend::ActResult result);

}  // namespace serve
