// The worker's "act".
#include "serve/act_op.h"

#include "linux/action_dispatch.h"
#include "linux/action_texts.h"

namespace serve {

Reply run_act(const Request& request, linux_backend::LinuxBackend& backend, const SharedState& shared) {
    const auto& params = std::get<ActParams>(request.op);
    linux_backend::CancelCheck cancelled = [&shared, &id = request.id] { return is_cancel_registered(*shared, id); };
    linux_backend::ActResult result = linux_backend::dispatch_action(backend, params, request.foreground, cancelled);
    // A "cancel" that came while the action ran is consumed here.
    shared->take_cancel(request.id);
    return act_reply(request.id, is_foreground_kind(params.action), std::move(result));
}

Reply act_reply(std::string id, bool foreground_kind, linux_backend::ActResult result) {
    Reply reply;
    reply.id = std::move(id);
    if (auto* refused = std::get_if<linux_backend::NotDispatched>(&result.outcome)) {
        reply.reason = std::move(refused->reason);
    } else {
        auto& call = std::get<backend::ActionCallOutcome>(result.outcome);
        reply.dispatch = call.dispatch;
        reply.reason = std::move(call.reason);
        if (!call.returned) reply.blocking = std::move(call.windows);
        reply.foreground = foreground_kind && call.dispatch != Dispatch::NotDispatched;
    }
    if (auto* tree = std::get_if<TreeObservation>(&result.observation)) {
        reply.observation = std::move(*tree);
    } else if (auto& error = std::get<std::string>(result.observation); error != linux_backend::texts::kNotReread) {
        reply.observation_error = std::move(error);
    }
    return reply;
}

}  // namespace serve
