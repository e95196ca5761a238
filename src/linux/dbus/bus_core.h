// The inside of a BusConnection, shared by its files: the state of calls,
// lanes and matches, and the core that holds the sd-bus handle under one lock.
#pragma once

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "linux/dbus/bus_connection.h"
#include "linux/dbus/not_answering.h"

namespace linux_backend {

using Clock = std::chrono::steady_clock;

struct Lane;

// A read sent over an application's own connection, kept so that it can be
// asked again over the bus when that connection closes under it. The names
// share one allocation: every read over a direct connection keeps one.
struct Retry {
    Retry(std::shared_ptr<BusCore> bus, const MethodCall& call, BusConnection::Appender append)
        : bus(std::move(bus)), append(std::move(append)) {
        names.reserve(call.destination.size() + call.path.size() + call.interface.size() + call.member.size());
        const std::string_view parts[4] = {call.destination, call.path, call.interface, call.member};
        for (size_t i = 0; i < 4; ++i) {
            names += parts[i];
            ends[i] = names.size();
        }
    }

    MethodCall call() const {
        std::string_view all(names);
        return MethodCall{all.substr(0, ends[0]), all.substr(ends[0], ends[1] - ends[0]),
                          all.substr(ends[1], ends[2] - ends[1]), all.substr(ends[2], ends[3] - ends[2])};
    }

    std::shared_ptr<BusCore> bus;
    std::string names;  // destination, path, interface and member run together
    size_t ends[4] = {};
    BusConnection::Appender append;
};

// A thread's wake-up while it waits for one of its calls. Shared, because
// it is told after the lock is given back, when its thread may have moved on
// or even ended.
struct Waiter {
    std::condition_variable cv;
};

struct CallState {
    BusCore* core = nullptr;
    std::optional<Retry> retry;
    std::string destination;  // on a message bus; empty on a peer connection
    sd_bus_slot* slot = nullptr;
    sd_bus_message* reply = nullptr;   // a reference of our own
    sd_bus_message* unsent = nullptr;  // the built call while it waits for room in its lane
    std::optional<BusError> error;
    bool done = false;
    bool sent = false;
    bool in_flight = false;  // counted in its lane's window
    Clock::time_point queued;    // when the caller sent it
    std::chrono::milliseconds timeout{0};  // the connection's time-out then
    Clock::time_point sent_at;
    Clock::time_point deadline;  // valid once sent
    // Set for a call to an application taken as not answering: its caller
    // waits for it only until then while that stands.
    Clock::time_point probe_until{};
    uint32_t ahead = 0;          // calls of its lane in flight when it was sent
    Lane* lane = nullptr;
    std::list<CallState*>::iterator queued_at;
    // The caller's wake-up while it waits for this call; null otherwise.
    std::shared_ptr<Waiter> waiter;
    // The connection's pending calls, linked through the calls themselves.
    CallState* prev_pending = nullptr;
    CallState* next_pending = nullptr;
    bool is_pending = false;
};

// The calls to one destination. The peer serves calls one after another, so
// a call sent behind n others waits about n service times: the window keeps
// that wait well inside the call time-out.
//
// A call waiting unsent keeps the time-out it was sent with, counted from
// when the destination last answered (or from its own sending, if later):
// behind a destination that keeps answering it waits as long as it must, but
// once the destination stops, every call to it, sent or not, fails one
// time-out after the stop, not one time-out per window of calls.
struct Lane {
    uint32_t in_flight = 0;
    double service_us = 0;  // smoothed time the destination takes per call
    Clock::time_point last_answer{};  // when a message last came from the destination
    std::list<CallState*> waiting;

    Clock::time_point expiry(const CallState& s) const { return std::max(s.queued, last_answer) + s.timeout; }
};

// Lets maps keyed by names be searched with a string_view.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct MatchState {
    BusCore* core = nullptr;
    sd_bus_slot* slot = nullptr;
    // Shared so that a subscription dropped inside its own callback does not
    // destroy the function while it runs.
    std::shared_ptr<std::function<void(MessageReader&)>> on_signal;
    bool installed = false;
    std::optional<BusError> error;
    std::condition_variable cv;
};

// The sd-bus handle and everything that must be touched under its lock.
class BusCore {
public:
    BusCore(sd_bus* bus, int wake_fd, uint32_t timeout_ms, bool peer)
        : bus(bus), wake_fd(wake_fd), timeout_ms(timeout_ms), peer(peer) {}
    ~BusCore();

    // Guards `bus`, every message and slot of it, and the fields below.
    std::mutex mu;
    // The thread that holds `mu`, so that code running inside a callback on the
    // I/O thread (which holds it) does not lock it again.
    std::atomic<std::thread::id> owner{};
    sd_bus* bus;
    const int wake_fd;  // eventfd that makes the I/O thread poll again
    std::atomic<uint32_t> timeout_ms;
    const bool peer;  // a peer-to-peer connection to one application
    // The bus, for the record of applications that do not answer; on a peer
    // connection the bus of the connection that routes to it, and `peer_of`
    // the application's unique name there (empty until routed).
    not_answering::BusId bus_id{};
    std::string peer_of;
    // A number of its own on a peer connection; set before the I/O thread starts.
    not_answering::Route route = not_answering::kBusRoute;
    pthread_t io_thread{};
    // The callers whose calls completed under the lock held now: each is
    // told once, right after the lock is given back, so that only the
    // thread whose call completed wakes, and never into a lock still held.
    std::vector<std::shared_ptr<Waiter>> to_wake;

    bool stopping = false;
    bool closed = false;
    // `closed`, readable without the lock by the router of another connection.
    std::atomic<bool> closed_seen{false};
    CallState* pending = nullptr;  // head of the list of pending calls
    std::unordered_set<MatchState*> installing;
    std::unordered_map<std::string, Lane, NameHash, std::equal_to<>> lanes;
    uint32_t in_flight = 0;  // over all lanes
    // Told once, under `mu`, when the connection closes.
    std::function<void()> on_close;
    bool close_told = false;

    // Direct connections by destination; guarded by `routes_mu`, which is
    // never taken with `mu` held.
    std::mutex routes_mu;
    std::unordered_map<std::string, std::shared_ptr<BusConnection>, NameHash, std::equal_to<>> routes;

    // Work for the I/O thread once it has given `mu` back: dropping a direct
    // connection joins that connection's own thread, and listeners take locks
    // of their own. `tasks_mu` is taken last, under any other lock.
    std::mutex tasks_mu;
    std::vector<std::function<void(BusCore&)>> tasks;
    std::vector<std::function<void(const std::string&)>> departure_listeners;

    void post(std::function<void(BusCore&)> task) {
        {
            std::lock_guard<std::mutex> lk(tasks_mu);
            tasks.push_back(std::move(task));
        }
        wake();
    }
    void run_tasks() noexcept;
    // Dispatches what has already arrived, without waiting for more.
    void drain() noexcept;
    // `name` (a unique name) left the bus: what was kept for it goes.
    void left_bus(const std::string& name) noexcept;
    // Drops the route to `destination` if it still leads to `direct`.
    void drop_route(const std::string& destination, const std::weak_ptr<BusCore>& direct) noexcept;

    void wake() const noexcept {
        uint64_t one = 1;
        ssize_t n = ::write(wake_fd, &one, sizeof one);
        (void)n;  // a full counter already means "wake up"
    }
    void run_io() noexcept;
    BusError closed_error() const { return peer ? BusError::peer_closed() : BusError::closed(); }
    // `now` is the time the caller read last: one clock reading serves all
    // the bookkeeping of one event.
    void submit_locked(CallState* s, sd_bus_message* m, std::string_view destination) noexcept;
    void start_locked(CallState* s, sd_bus_message* m, Clock::time_point deadline, Clock::time_point now) noexcept;
    // Fails a call still waiting unsent as timed out.
    void expire_locked(CallState* s, Clock::time_point now) noexcept;
    void leave_lane_locked(CallState* s, bool answered, Clock::time_point now) noexcept;
    uint32_t window_locked(const Lane& lane) const noexcept;
    void complete_locked(CallState* s, Clock::time_point now) noexcept;
    // The application that answers calls to `destination` (a peer's own).
    std::string_view answerer_locked(std::string_view destination) const noexcept {
        return peer ? std::string_view(peer_of) : destination;
    }
    // `s` got no answer within its time-out: its destination is taken as not
    // answering, unless it answered another call sent after `s`.
    void note_unanswered_locked(const CallState* s) noexcept;
    void release_locked(CallState* s) noexcept;
    void mark_closed_locked() noexcept;
    void add_pending_locked(CallState* s) noexcept;
    void remove_pending_locked(CallState* s) noexcept;
    // Queues the wake-up of the caller waiting for `s`, if any.
    void wake_waiter_locked(const CallState* s) {
        if (s->waiter != nullptr) to_wake.push_back(s->waiter);
    }
    void wake_waiters_locked() noexcept {
        for (const std::shared_ptr<Waiter>& w : to_wake) w->cv.notify_one();
        to_wake.clear();
    }
    // Whether the far end of the socket has shut down.
    bool peer_hung_up_locked() const noexcept {
        pollfd p{sd_bus_get_fd(bus), POLLRDHUP, 0};
        return p.fd >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }
};

// Takes the core's lock unless this thread holds it already (a callback on the
// I/O thread calling back into the connection).
class CoreLock {
public:
    explicit CoreLock(BusCore& core)
        : core_(core), nested_(core.owner.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        if (!nested_) {
            core_.mu.lock();
            core_.owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        }
    }
    ~CoreLock() {
        if (nested_) return;
        // Nearly always none or one; more only when a connection closes.
        std::shared_ptr<Waiter> one;
        std::vector<std::shared_ptr<Waiter>> more;
        if (core_.to_wake.size() == 1) {
            one = std::move(core_.to_wake.front());
            core_.to_wake.clear();
        } else if (!core_.to_wake.empty()) {
            more.swap(core_.to_wake);
        }
        core_.owner.store(std::thread::id(), std::memory_order_relaxed);
        core_.mu.unlock();
        if (one) one->cv.notify_one();
        for (const std::shared_ptr<Waiter>& w : more) w->cv.notify_one();
    }
    CoreLock(const CoreLock&) = delete;
    CoreLock& operator=(const CoreLock&) = delete;

    bool nested() const { return nested_; }

    template <class Pred>
    bool wait_until(std::condition_variable& cv, Clock::time_point deadline, Pred pred) {
        // The lock is given back inside the wait: others go first.
        core_.wake_waiters_locked();
        core_.owner.store(std::thread::id(), std::memory_order_relaxed);
        std::unique_lock<std::mutex> lk(core_.mu, std::adopt_lock);
        bool met = cv.wait_until(lk, deadline, pred);
        lk.release();
        core_.owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return met;
    }

private:
    BusCore& core_;
    bool nested_;
};

}  // namespace linux_backend
