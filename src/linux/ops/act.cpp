// "act": the action through the dispatcher, then its one reply.
#include "linux/ops/act.h"

#include "linux/ops.h"
#include "linux/ops/act_dispatch.h"
#include "linux/backend_texts.h"
#include "wire/action_kinds.h"

namespace linux_backend {

using namespace wire;

Reply run_act(const Request& request, LinuxBackend& backend, const std::function<bool()>& cancelled) {
    const auto& params = std::get<ActParams>(request.op);
    ActResult result = dispatch_action(backend, params, request.foreground, cancelled);
    return act_reply(request.id, is_foreground_kind(params.action), std::move(result));
}

Reply act_reply(std::string id, bool foreground_kind, ActResult result) {
    Reply reply;
    reply.id = std::move(id);
    if (auto* refused = std::get_if<NotDispatched>(&result.outcome)) {
        reply.reason = std::move(refused->reason);
    } else {
        auto& call = std::get<backend::ActionCallOutcome>(result.outcome);
        reply.dispatch = call.dispatch;
        reply.reason = std::move(call.reason);
        if (!call.returned) reply.blocking = std::move(call.windows);
        reply.foreground = foreground_kind && call.dispatch != Dispatch::NotDispatched;
    }
    if (result.observation) {
        reply.observation = std::move(result.observation).value();
    } else if (result.observation.error() != texts::kNotReread) {
        reply.observation_error = std::move(result.observation).error();
    }
    return reply;
}

}  // namespace linux_backend
