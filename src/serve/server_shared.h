// State shared by the server's threads for the life of the process: the host
// binding, the cancel registry, the authorization state and the time-outs,
// each behind its own lock. No thread holds two of these locks at once, and
// none is held while a line is written or the desktop is touched.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backend/timeouts.h"
#include "serve/cancel_registry.h"
#include "wire/reply.h"

namespace serve {

using namespace wire;

struct Binding {
    std::string host_id;
    uint64_t host_epoch = 0;
    uint64_t connection_epoch = 0;  // only grows, through "bind_connection"
};

struct ServerShared {
    // "绑定锁"
    std::mutex binding_lock;
    std::optional<Binding> binding;

    // "取消登记锁": ids named by "cancel" and not yet consumed.
    std::mutex cancel_lock;
    CancelRegistry cancel_registry;

    // "授权锁": the last stored authorization state and whether the watcher runs.
    std::mutex access_lock;
    std::optional<AccessState> access;
    bool watcher_running = false;

    // "超时锁"
    std::mutex timeouts_lock;
    std::optional<backend::Timeouts> timeouts;

    std::optional<Binding> copy_binding() {
        std::lock_guard<std::mutex> lock(binding_lock);
        return binding;
    }

    // Removes `id`; whether it was registered.
    bool take_cancel(const std::string& id) {
        std::lock_guard<std::mutex> lock(cancel_lock);
        return cancel_registry.take(id);
    }

    // The registry follows each queued request until its answer.
    void request_queued(const std::string& id) {
        std::lock_guard<std::mutex> lock(cancel_lock);
        cancel_registry.request_queued(id);
    }
    void request_answered(const std::string& id) {
        std::lock_guard<std::mutex> lock(cancel_lock);
        cancel_registry.request_answered(id);
    }

    std::optional<backend::Timeouts> copy_timeouts() {
        std::lock_guard<std::mutex> lock(timeouts_lock);
        return timeouts;
    }
};

using SharedState = std::shared_ptr<ServerShared>;

// Whether `id` is registered, without consuming it (checked by long input
// sequences before each step).
bool is_cancel_registered(ServerShared& shared, const std::string& id);

}  // namespace serve
