// Admission of requests.
#include "serve/admission.h"

#include "wire/action_kinds.h"
#include "wire/wire_text.h"

namespace serve {

using namespace wire;
namespace {

std::optional<std::string> text(std::string_view t) { return std::string(t); }

std::optional<std::string> binding_rules(const Request& r, const std::optional<Binding>& b) {
    switch (r.op_kind()) {
        case OpKind::Handshake:
            if (!b) return std::nullopt;
            if (r.host_id != b->host_id || r.host_epoch != b->host_epoch) {
                return text(wire::kAlreadyBound);
            }
            if (r.connection_epoch < b->connection_epoch) return text(wire::kConnectionEpochRollback);
            return std::nullopt;
        case OpKind::BindConnection:
            if (!b) return text(wire::kNoHandshake);
            if (auto host = check_host(r, *b)) return host;
            if (r.connection_epoch <= b->connection_epoch) return text(wire::kConnectionEpochRollback);
            return std::nullopt;
        default:
            if (!b) return text(wire::kNoHandshake);
            if (auto host = check_host(r, *b)) return host;
            if (r.connection_epoch != b->connection_epoch) return text(wire::kConnectionEpochMismatch);
            return std::nullopt;
    }
}

std::optional<std::string> target_rules(const Request& r, bool cancelled) {
    const auto* act = std::get_if<ActParams>(&r.op);
    if (act == nullptr) return cancelled ? text(wire::kCancelled) : std::nullopt;
    if (is_foreground_kind(act->action) && !r.foreground) return text(wire::kForegroundDisabled);
    if (act->ref) {
        if (act->point) return text(wire::kTargetConflict);
    } else if (act->point) {
        if (!is_pointer_kind(act->action)) return text(wire::kPointUnsupported);
        if (!act->expect_generation) return text(wire::kMissingGeneration);
    } else if (!is_keyboard_kind(act->action) && !is_window_kind(act->action)) {
        // Keyboard kinds go to the focused control; window kinds act on the
        // target window itself.
        return text(wire::kMissingTarget);
    }
    return cancelled ? text(wire::kCancelled) : std::nullopt;
}

}  // namespace

std::optional<std::string> check_host(const Request& request, const Binding& binding) {
    if (request.host_id != binding.host_id) return text(wire::kHostMismatch);
    if (request.host_epoch != binding.host_epoch) return text(wire::kHostEpochMismatch);
    return std::nullopt;
}

std::optional<std::string> admit_request(const Request& request,
                                         const std::optional<Binding>& binding, bool cancelled,
                                         int64_t now_ms) {
    if (auto refusal = binding_rules(request, binding)) return refusal;
    if (auto refusal = target_rules(request, cancelled)) return refusal;
    if (request.deadline && now_ms >= *request.deadline) return text(wire::kDeadlineExceeded);
    return std::nullopt;
}

bool is_cancel_registered(ServerShared& shared, const std::string& id) {
    std::lock_guard<std::mutex> lock(shared.cancel_lock);
    return shared.cancel_registry.contains(id);
}

}  // namespace serve
