// Direct connections to applications and what goes when an application
// leaves the bus.
#include <algorithm>

#include "linux/dbus/bus_core.h"

namespace linux_backend {

// At most this many messages are dispatched when a departed application's
// own connection is drained.
constexpr int kDrainLimit = 4096;

void BusCore::run_tasks() noexcept {
    std::vector<std::function<void(BusCore&)>> now;
    {
        std::lock_guard<std::mutex> lk(tasks_mu);
        if (tasks.empty()) return;
        now.swap(tasks);
    }
    for (auto& task : now) task(*this);
}

void BusCore::drop_route(const std::string& destination, const std::weak_ptr<BusCore>& direct) noexcept {
    std::shared_ptr<BusConnection> dropped;
    {
        std::lock_guard<std::mutex> lk(routes_mu);
        auto it = routes.find(destination);
        if (it == routes.end() || it->second->core_ != direct.lock()) return;
        dropped = std::move(it->second);
        routes.erase(it);
    }
    // Unless a caller still holds it, this closes the connection and joins
    // its thread.
}

void BusCore::drain() noexcept {
    CoreLock lk(*this);
    if (closed) return;
    for (int i = 0; i < kDrainLimit; ++i) {
        if (sd_bus_process(bus, nullptr) <= 0) break;
    }
}

void BusCore::left_bus(const std::string& name) noexcept {
    std::shared_ptr<BusConnection> direct;
    {
        std::lock_guard<std::mutex> lk(routes_mu);
        auto it = routes.find(name);
        if (it != routes.end()) {
            direct = std::move(it->second);
            routes.erase(it);
        }
    }
    if (direct) {
        // What the application wrote on its own connection before it left is
        // there to read already (the bus saw it go after that): answers to
        // calls in flight are taken before the connection goes.
        direct->core_->drain();
        direct.reset();
    }
    not_answering::forget(bus_id, name);
    {
        CoreLock lk(*this);
        auto it = lanes.find(name);
        if (it != lanes.end() && it->second.in_flight == 0 && it->second.waiting.empty()) lanes.erase(it);
    }
    std::vector<std::function<void(const std::string&)>> listeners;
    {
        std::lock_guard<std::mutex> lk(tasks_mu);
        listeners = departure_listeners;
    }
    for (auto& listener : listeners) listener(name);
}

void BusConnection::route_directly(const std::string& destination, Ptr direct) {
    watch_departures(nullptr);
    std::shared_ptr<BusCore> peer = direct->core_;
    {
        Ptr replaced;
        std::lock_guard<std::mutex> lk(core_->routes_mu);
        replaced = std::exchange(core_->routes[destination], std::move(direct));
    }
    // When the application closes it (it has most likely gone), its calls
    // take the bus again, which answers for a name that left, and the
    // connection and its thread go at once.
    bool closed_already = false;
    {
        CoreLock lk(*peer);
        peer->bus_id = core_->bus_id;
        peer->peer_of = destination;
        closed_already = peer->close_told;
        peer->on_close = [router = std::weak_ptr<BusCore>(core_), weak = std::weak_ptr<BusCore>(peer), destination] {
            if (auto r = router.lock()) r->post([weak, destination](BusCore& c) { c.drop_route(destination, weak); });
        };
    }
    if (closed_already) core_->drop_route(destination, peer);
}

BusConnection::Ptr BusConnection::direct_route(std::string_view destination) {
    if (destination.empty()) return nullptr;
    Ptr closed;
    std::lock_guard<std::mutex> lk(core_->routes_mu);
    if (core_->routes.empty()) return nullptr;
    auto it = core_->routes.find(destination);
    if (it == core_->routes.end()) return nullptr;
    if (it->second->core_->closed_seen.load(std::memory_order_relaxed)) {
        // Closed before its departure task ran: the bus again.
        closed = std::move(it->second);
        core_->routes.erase(it);
        return nullptr;
    }
    return it->second;
}

void BusConnection::watch_departures(std::function<void(const std::string&)> listener) {
    if (listener) {
        std::lock_guard<std::mutex> lk(core_->tasks_mu);
        core_->departure_listeners.push_back(std::move(listener));
    }
    std::lock_guard<std::mutex> lk(departures_mu_);
    if (departures_ || core_->peer) return;
    BusCore* core = core_.get();
    auto sub = subscribe(
        "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
        "interface='org.freedesktop.DBus',member='NameOwnerChanged'",
        [core](MessageReader& r) {
            Values<std::string, std::string, std::string> change;
            if (!r.read_body(change)) return;
            const auto& [name, old_owner, new_owner] = change.items;
            if (name.empty() || name[0] != ':' || !new_owner.empty()) return;
            core->post([name = name](BusCore& c) { c.left_bus(name); });
        });
    // Without the watch, routes still go when their connections close.
    if (sub) departures_ = std::move(*sub);
}

}  // namespace linux_backend
