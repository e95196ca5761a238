// The operations that bind the host and register cancellations.
#include "serve/host_ops.h"

#include "backend/wall_clock.h"
#include "serve/access.h"
#include "serve/admission.h"
#include "wire/wire_text.h"

namespace serve {

using namespace wire;

Reply run_handshake(const Request& request, linux_backend::LinuxBackend& backend,
                    const SharedState& shared) {
    const auto& params = std::get<HandshakeParams>(request.op);
    // One lock at a time, in this order.
    backend::Timeouts applied = linux_backend::set_timeouts(backend, params.connection_timeout_ms,
                                                            params.transaction_timeout_ms);
    {
        std::lock_guard<std::mutex> lock(shared->binding_lock);
        shared->binding = Binding{request.host_id, request.host_epoch, request.connection_epoch};
    }
    {
        std::lock_guard<std::mutex> lock(shared->timeouts_lock);
        shared->timeouts = applied;
    }
    {
        std::lock_guard<std::mutex> lock(shared->cancel_lock);
        shared->cancel_registry.clear();
    }
    AccessState access = probe_handshake_access(shared);
    store_handshake_access(shared, access);

    Reply reply;
    reply.id = request.id;
    reply.observation = ReadyObservation{std::string(wire::kBackendName), request.host_id,
                                         request.host_epoch, applied.connection_timeout_ms,
                                         applied.transaction_timeout_ms, std::move(access)};
    return reply;
}

Reply serve_bind_connection(const Request& request, const SharedState& shared) {
    {
        // Held across admission and update so no handshake comes between.
        std::lock_guard<std::mutex> lock(shared->binding_lock);
        if (auto refusal = admit_request(request, shared->binding, false, backend::now_unix_ms())) {
            return failure_reply(request.id, std::move(*refusal));
        }
        shared->binding->connection_epoch = request.connection_epoch;
    }
    Reply reply;
    reply.id = request.id;
    reply.observation = ConnectionBoundObservation{request.connection_epoch};
    return reply;
}

Reply serve_cancel(const Request& request, const SharedState& shared) {
    std::optional<Binding> binding = shared->copy_binding();
    if (auto refusal = admit_request(request, binding, false, backend::now_unix_ms())) {
        return failure_reply(request.id, std::move(*refusal));
    }
    const std::string& target = std::get<CancelParams>(request.op).target;
    {
        std::lock_guard<std::mutex> lock(shared->cancel_lock);
        shared->cancel_registry.add(target);
    }
    Reply reply;
    reply.id = request.id;
    reply.observation = CancelRegisteredObservation{target};
    return reply;
}

}  // namespace serve
