// BusConnection: the shared lock, the I/O thread, pending calls and matches.
#include "linux/dbus/bus_connection.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <list>
#include <unordered_map>
#include <unordered_set>

#include "backend/threads.h"
#include "backend/stderr_line.h"
#include "linux/dbus/bus_core.h"

namespace linux_backend {

namespace {

// sd-bus reads a time-out of 0 as "use the default" (25 s); the smallest
// non-zero value keeps a zero limit what it says.
uint64_t library_timeout_us(uint32_t ms) { return ms == 0 ? 1 : uint64_t{ms} * 1000; }

BusError call_failure(int r, const char* step) {
    if (r == -ENOTCONN || r == -ECONNRESET) return BusError::closed();
    return BusError::local(r, std::string(step) + ": " + errno_text(r));
}

BusError failure_of_reply(sd_bus_message* m, bool peer) {
    // While sd-bus shuts a dropped connection down it answers every pending
    // call with a made-up NoReply; that is a closed connection, not a time-out.
    if (!sd_bus_is_open(sd_bus_message_get_bus(m))) return peer ? BusError::peer_closed() : BusError::closed();
    const sd_bus_error* e = sd_bus_message_get_error(m);
    return BusError::from_reply(e && e->name ? e->name : "", e ? e->message : nullptr);
}

// sd-bus answers a call whose time-out passed with an error of its own making:
// a NoReply "Method call timed out" that it signs as the bus, which says
// nothing of the destination (the bus's own NoReply words differ).
bool is_local_timeout(sd_bus_message* m) {
    if (!sd_bus_message_is_method_error(m, SD_BUS_ERROR_NO_REPLY)) return false;
    const sd_bus_error* e = sd_bus_message_get_error(m);
    return e != nullptr && e->message != nullptr && std::string_view(e->message) == "Method call timed out";
}

int on_reply(sd_bus_message* m, void* userdata, sd_bus_error*) noexcept {
    auto* s = static_cast<CallState*>(userdata);
    if (s->done) return 0;
    BusCore& core = *s->core;
    const bool local_timeout = is_local_timeout(m);
    const Clock::time_point now = Clock::now();
    // Even a late answer shows that the destination is serving calls.
    if (!local_timeout && s->lane != nullptr) s->lane->last_answer = now;
    // A reply counts only within the time-out, however soon its caller looks.
    if (now > s->deadline || local_timeout) {
        s->error = BusError::timed_out();
    } else if (sd_bus_message_is_method_error(m, nullptr)) {
        s->error = failure_of_reply(m, core.peer);
    } else {
        s->reply = sd_bus_message_ref(m);
    }
    if (local_timeout) {
        core.note_unanswered_locked(s);
    } else if (!sd_bus_message_is_method_error(m, SD_BUS_ERROR_NO_REPLY)) {
        // Its answer, or the bus saying that it is not there: either way it
        // is no longer waited for in vain.
        not_answering::answered(core.bus_id, core.answerer_locked(s->destination), core.route);
    }
    core.complete_locked(s, now);
    return 0;
}

// Every message the connection receives: an answer from an application taken
// as not answering ends that, even one whose caller gave up long ago (sd-bus
// hands such late replies to filters only).
int on_message(sd_bus_message* m, void* userdata, sd_bus_error*) noexcept {
    if (!not_answering::any()) return 0;
    const auto* core = static_cast<const BusCore*>(userdata);
    uint8_t type = 0;
    if (sd_bus_message_get_type(m, &type) < 0) return 0;
    if (type != SD_BUS_MESSAGE_METHOD_RETURN && type != SD_BUS_MESSAGE_METHOD_ERROR) return 0;
    if (sd_bus_message_is_method_error(m, SD_BUS_ERROR_NO_REPLY)) return 0;
    if (core->peer) {
        not_answering::answered(core->bus_id, core->peer_of, core->route);
    } else if (const char* sender = sd_bus_message_get_sender(m); sender != nullptr && sender[0] == ':') {
        not_answering::answered(core->bus_id, sender, core->route);
    }
    return 0;
}

int on_match_installed(sd_bus_message* m, void* userdata, sd_bus_error*) noexcept {
    auto* s = static_cast<MatchState*>(userdata);
    if (sd_bus_message_is_method_error(m, nullptr)) {
        s->error = failure_of_reply(m, s->core->peer);
    } else {
        s->installed = true;
    }
    s->core->installing.erase(s);
    s->cv.notify_all();
    return 0;
}

int on_signal(sd_bus_message* m, void* userdata, sd_bus_error*) noexcept {
    auto* s = static_cast<MatchState*>(userdata);
    std::shared_ptr<std::function<void(MessageReader&)>> fn = s->on_signal;
    MessageReader reader(m);
    try {
        (*fn)(reader);
    } catch (const std::exception& e) {
        backend::write_stderr_line(std::string("signal handler ended by an exception: ") + e.what() + "\n");
        backend::abort_after_stderr();
    }
    return 0;
}

void* io_thread_entry(void* arg) noexcept {
    std::unique_ptr<std::shared_ptr<BusCore>> core(static_cast<std::shared_ptr<BusCore>*>(arg));
    (*core)->run_io();
    return nullptr;
}

}  // namespace

BusCore::~BusCore() {
    {
        std::lock_guard<std::mutex> lk(mu);
        sd_bus_close_unref(bus);
    }
    ::close(wake_fd);
}

// At most this many calls of one destination are in flight before its first
// reply tells its service time (a fast destination opens the window with its
// first replies), and at most kMaxWindow ever.
constexpr uint32_t kStartWindow = 4;
constexpr uint32_t kMaxWindow = 64;
// The share of the call time-out that a call may spend queued at its
// destination behind the others in flight.
constexpr double kQueueShareOfTimeout = 0.25;

uint32_t BusCore::window_locked(const Lane& lane) const noexcept {
    if (lane.service_us <= 0) return kStartWindow;
    double budget_us = double(timeout_ms.load(std::memory_order_relaxed)) * 1000.0 * kQueueShareOfTimeout;
    double n = budget_us / lane.service_us;
    if (n < 1) return 1;
    if (n > kMaxWindow) return kMaxWindow;
    return static_cast<uint32_t>(n);
}

// Lanes of destinations that left without a word (or whose departure was
// missed) are swept once this many exist; an idle lane holds nothing but
// its destination's pace.
constexpr size_t kLanesBeforeSweep = 64;

void BusCore::submit_locked(CallState* s, sd_bus_message* m, std::string_view destination) noexcept {
    auto found = lanes.find(destination);
    if (found == lanes.end()) {
        if (lanes.size() >= kLanesBeforeSweep) {
            std::erase_if(lanes, [](const auto& kv) { return kv.second.in_flight == 0 && kv.second.waiting.empty(); });
        }
        found = lanes.try_emplace(std::string(destination)).first;
    }
    Lane& lane = found->second;
    s->lane = &lane;
    s->queued = Clock::now();
    s->timeout = std::chrono::milliseconds(timeout_ms.load(std::memory_order_relaxed));
    add_pending_locked(s);
    if (lane.waiting.empty() && lane.in_flight < window_locked(lane)) {
        start_locked(s, m, s->queued + s->timeout, s->queued);
        return;
    }
    s->unsent = sd_bus_message_ref(m);
    lane.waiting.push_back(s);
    s->queued_at = std::prev(lane.waiting.end());
}

void BusCore::start_locked(CallState* s, sd_bus_message* m, Clock::time_point deadline,
                           Clock::time_point now) noexcept {
    s->sent = true;
    s->sent_at = now;
    s->deadline = deadline;
    s->ahead = s->lane->in_flight;
    // sd-bus ends the call at its time-out even when no one waits for it, so
    // that a lane never stays full of calls to a hung destination.
    auto left_us = std::chrono::duration_cast<std::chrono::microseconds>(deadline - s->sent_at).count();
    // A write to an application that has closed its end makes sd-bus drop
    // the answers it has received but not yet dispatched: once the far end
    // is gone, nothing more is written, and the answers already here are
    // read before the connection is found closed. With no call in flight
    // there is no answer to lose, and the write may find the end itself.
    int r = peer && in_flight > 0 && peer_hung_up_locked() ? -ECONNRESET
                                         : sd_bus_call_async(bus, &s->slot, m, on_reply, s,
                                                             left_us > 0 ? uint64_t(left_us) : 1);
    if (r < 0) {
        s->error = (r == -ENOTCONN || r == -ECONNRESET) ? closed_error() : call_failure(r, "sending the call");
        complete_locked(s, now);
        return;
    }
    s->in_flight = true;
    ++s->lane->in_flight;
    ++in_flight;
}

void BusCore::leave_lane_locked(CallState* s, bool answered, Clock::time_point now) noexcept {
    if (s->lane == nullptr) return;
    Lane& lane = *s->lane;
    s->lane = nullptr;
    if (!s->in_flight) {
        if (s->unsent) {
            lane.waiting.erase(s->queued_at);
            sd_bus_message_unref(std::exchange(s->unsent, nullptr));
        }
        return;
    }
    s->in_flight = false;
    --lane.in_flight;
    --in_flight;
    if (answered) {
        // The call waited behind `ahead` others: its share of the wait is the
        // destination's time per call.
        double took_us = std::chrono::duration<double, std::micro>(now - s->sent_at).count();
        double sample = took_us / double(s->ahead + 1);
        lane.service_us = lane.service_us <= 0 ? sample : 0.8 * lane.service_us + 0.2 * sample;
    }
    bool started = false;
    while (!lane.waiting.empty() && lane.in_flight < window_locked(lane)) {
        CallState* next = lane.waiting.front();
        const Clock::time_point deadline = lane.expiry(*next);
        if (deadline <= now) {
            // Its destination has not answered for a whole time-out.
            expire_locked(next, now);
        } else {
            lane.waiting.pop_front();
            sd_bus_message* m = std::exchange(next->unsent, nullptr);
            start_locked(next, m, deadline, now);
            sd_bus_message_unref(m);
        }
        started = true;
    }
    // Off the I/O thread, let it write what did not fit into the socket.
    if (started && !pthread_equal(io_thread, pthread_self())) wake();
}

void BusCore::expire_locked(CallState* s, Clock::time_point now) noexcept {
    s->error = BusError::timed_out();
    // Its destination has answered nothing for a whole time-out.
    not_answering::mark(bus_id, answerer_locked(s->destination), route);
    complete_locked(s, now);
}

void BusCore::note_unanswered_locked(const CallState* s) noexcept {
    if (s->lane != nullptr && s->lane->last_answer >= s->sent_at) return;
    not_answering::mark(bus_id, answerer_locked(s->destination), route);
}

void BusCore::complete_locked(CallState* s, Clock::time_point now) noexcept {
    s->done = true;
    remove_pending_locked(s);
    leave_lane_locked(s, !s->error || !s->error->is_timed_out(), now);
    wake_waiter_locked(s);
}

void BusCore::add_pending_locked(CallState* s) noexcept {
    s->is_pending = true;
    s->prev_pending = nullptr;
    s->next_pending = pending;
    if (pending != nullptr) pending->prev_pending = s;
    pending = s;
}

void BusCore::remove_pending_locked(CallState* s) noexcept {
    if (!std::exchange(s->is_pending, false)) return;
    if (s->prev_pending != nullptr) {
        s->prev_pending->next_pending = s->next_pending;
    } else {
        pending = s->next_pending;
    }
    if (s->next_pending != nullptr) s->next_pending->prev_pending = s->prev_pending;
    s->prev_pending = s->next_pending = nullptr;
}

void BusCore::release_locked(CallState* s) noexcept {
    remove_pending_locked(s);
    // A dropped call that was in flight makes room for one queued behind it.
    if (s->lane != nullptr) leave_lane_locked(s, false, s->in_flight ? Clock::now() : Clock::time_point{});
    if (s->slot) sd_bus_slot_unref(s->slot);
    if (s->reply) sd_bus_message_unref(s->reply);
    delete s;
}

void BusCore::mark_closed_locked() noexcept {
    if (!std::exchange(close_told, true) && on_close) on_close();
    if (peer) not_answering::route_closed(route);
    closed = true;
    closed_seen.store(true, std::memory_order_relaxed);
    for (CallState* s = pending; s != nullptr;) {
        CallState* next = s->next_pending;
        s->error = closed_error();
        s->done = true;
        s->lane = nullptr;
        s->in_flight = false;
        if (s->unsent) sd_bus_message_unref(std::exchange(s->unsent, nullptr));
        s->is_pending = false;
        s->prev_pending = s->next_pending = nullptr;
        wake_waiter_locked(s);
        s = next;
    }
    pending = nullptr;
    lanes.clear();
    in_flight = 0;
    for (MatchState* s : installing) {
        s->error = closed_error();
        s->cv.notify_all();
    }
    installing.clear();
}

// Messages dispatched per turn: callers wake once for a whole batch of
// replies, and senders still get the lock between batches.
constexpr int kDispatchBatch = 64;
// With many calls in flight the peer is kept busy anyway: the I/O thread then
// lets replies gather this long after a wake-up, so that one hand-off to the
// waiting callers carries several of them.
constexpr long kGatherNs = 100'000;
constexpr uint32_t kGatherFromInFlight = 8;

void BusCore::run_io() noexcept {
    for (;;) {
        run_tasks();
        pollfd fds[2] = {};
        uint64_t until = UINT64_MAX;
        bool more = false;
        uint32_t waiting_for = 0;
        {
            CoreLock lk(*this);
            if (stopping || closed) {
                mark_closed_locked();
                sd_bus_close(bus);
                return;
            }
            int r = 0;
            for (int i = 0; i < kDispatchBatch; ++i) {
                r = sd_bus_process(bus, nullptr);
                if (r <= 0) break;
            }
            more = r > 0;
            if (!more && (r < 0 || !sd_bus_is_open(bus))) {
                mark_closed_locked();
                continue;
            }
            if (!more) {
                int fd = sd_bus_get_fd(bus);
                int events = sd_bus_get_events(bus);
                if (fd < 0 || events < 0) {
                    mark_closed_locked();
                    continue;
                }
                fds[0] = {fd, static_cast<short>(events), 0};
                if (sd_bus_get_timeout(bus, &until) < 0) until = UINT64_MAX;
                waiting_for = in_flight;
            }
        }
        if (more) continue;
        fds[1] = {wake_fd, POLLIN, 0};
        timespec rel{};
        timespec* limit = nullptr;
        if (until != UINT64_MAX) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            uint64_t now_us = uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
            uint64_t left = until > now_us ? until - now_us : 0;
            rel.tv_sec = time_t(left / 1000000);
            rel.tv_nsec = long(left % 1000000) * 1000;
            limit = &rel;
        }
        if (::ppoll(fds, 2, limit, nullptr) > 0) {
            if (fds[1].revents & POLLIN) {
                uint64_t count = 0;
                ssize_t n = ::read(wake_fd, &count, sizeof count);
                (void)n;
            } else if ((fds[0].revents & POLLIN) && waiting_for >= kGatherFromInFlight) {
                timespec gather{0, kGatherNs};
                ::nanosleep(&gather, nullptr);
            }
        }
    }
}

// ---- Handles ----

namespace detail {

void release_state(BusCore& core, CallState* state) noexcept {
    // The retry may hold the last reference to another connection: it goes
    // after this connection's lock is given back.
    std::optional<Retry> retry;
    CoreLock lk(core);
    retry = std::exchange(state->retry, std::nullopt);
    core.release_locked(state);
}

void release_state(BusCore& core, MatchState* state) noexcept {
    CoreLock lk(core);
    core.installing.erase(state);
    sd_bus_slot_unref(state->slot);
    delete state;
}

}  // namespace detail

BusStatus PendingCall::take_with(const std::function<bool(MessageReader&)>& read) {
    if (state_ == nullptr) return wire::err(BusError::local(EINVAL, "the reply was already taken"));
    std::optional<Retry> retry;
    std::string destination;
    BusStatus result = take_here(read, retry, destination);
    if (retry) {
        // The application closed its own connection under this read. The bus
        // brings its answer if it lives, and says in its own words that it
        // left if it has: either way the answer is what a read over the bus
        // would have had.
        PendingCall again = BusConnection::submit(retry->bus, retry->call(), retry->append);
        again.give_up_at_ = give_up_at_;
        retry.reset();
        return again.take_with(read);
    }
    if (!result && result.error().is_no_reply() && !destination.empty()) {
        confirm_departure(core_, destination, result.error());
    }
    return result;
}

void PendingCall::confirm_departure(const std::shared_ptr<BusCore>& core, const std::string& destination,
                                    BusError& failure) {
    // The bus answers NoReply both when its own reply time-out passed and
    // when the recipient disconnected with the call pending. It has dropped a
    // disconnected recipient's names before it says so, so a name without an
    // owner now is a recipient that left.
    PendingCall owned = BusConnection::submit(
        core, MethodCall{names::kBusService, names::kBusPath, names::kBusInterface, "NameHasOwner"},
        [&](MessageWriter& w) { w.append(destination); });
    bool has_owner = true;
    BusStatus asked = owned.take_with([&](MessageReader& r) { return r.read_body(has_owner); });
    if (asked && !has_owner) failure.recipient_left = true;
}

BusStatus PendingCall::take_here(const std::function<bool(MessageReader&)>& read, std::optional<Retry>& retry,
                                 std::string& destination) {
    BusStatus result = wire::Unit{};
    // What is not asked again goes after the lock is given back: it may hold
    // the last reference to another connection.
    std::optional<Retry> kept;
    CoreLock lk(*core_);
    CallState* s = std::exchange(state_, nullptr);
    kept = std::exchange(s->retry, std::nullopt);
    if (!s->done && lk.nested()) {
        // Only the I/O thread itself could deliver the reply.
        core_->release_locked(s);
        return wire::err(BusError::local(EDEADLK, "waiting for a reply inside a signal handler"));
    }
    // Each thread waits for one call at a time; whoever completes the call
    // wakes this thread alone. A queued call's deadline only moves later once
    // it is sent, so its sending needs no wake-up.
    thread_local const std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();
    if (!s->done) s->waiter = waiter;
    bool gave_up = false;
    // The caller's own limit, when it comes before the call's.
    const Clock::time_point caller_limit = give_up_at_.value_or(Clock::time_point::max());
    while (!s->done) {
        const Clock::time_point now = Clock::now();
        if (now >= caller_limit) {
            gave_up = true;
            break;
        }
        const bool probing = s->probe_until != Clock::time_point{};
        if (probing && now >= s->probe_until) {
            std::string_view answerer = core_->answerer_locked(s->destination);
            if (not_answering::is_marked(core_->bus_id, answerer)) {
                // Still not answering; an answer to this one, however late,
                // still counts.
                not_answering::probe_failed(core_->bus_id, answerer, core_->route, now, s->timeout);
                gave_up = true;
                break;
            }
            s->probe_until = {};  // it answered meanwhile: a call like any other
            continue;
        }
        if (!s->sent) {
            // Queued behind its lane's window, until its destination has not
            // answered for the call's time-out.
            const Clock::time_point expiry = s->lane->expiry(*s);
            if (now >= expiry) {
                core_->expire_locked(s, now);
                break;
            }
            lk.wait_until(waiter->cv, std::min(probing ? std::min(expiry, s->probe_until) : expiry, caller_limit),
                          [s] { return s->done || s->sent; });
            continue;
        }
        if (now >= s->deadline) break;
        lk.wait_until(waiter->cv,
                      std::min(probing ? std::min(s->deadline, s->probe_until) : s->deadline, caller_limit),
                      [s] { return s->done; });
    }
    s->waiter.reset();
    if (!s->done) {
        if (!gave_up) core_->note_unanswered_locked(s);
        result = wire::err(BusError::timed_out());
    } else if (s->error) {
        if (s->error->peer_left && kept && !lk.nested()) retry = std::exchange(kept, std::nullopt);
        if (s->error->is_no_reply() && !lk.nested()) destination = std::move(s->destination);
        result = wire::err(std::move(*s->error));
    } else {
        MessageReader reader(s->reply);
        if (!read(reader) || !reader.ok()) result = wire::err(reader.failure());
    }
    core_->release_locked(s);
    return result;
}

// ---- BusConnection ----

BusResult<BusConnection::Ptr> BusConnection::open_address(const std::string& address, uint32_t call_timeout_ms) {
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r < 0) return wire::err(BusError::from_errno(r));
    r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
    auto conn = adopt(bus, r, call_timeout_ms, false);
    if (conn) (*conn)->bus_address_ = address;
    return conn;
}

BusResult<BusConnection::Ptr> BusConnection::open_peer(const std::string& address, uint32_t call_timeout_ms) {
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r < 0) return wire::err(BusError::from_errno(r));
    r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0) r = sd_bus_start(bus);
    return adopt(bus, r, call_timeout_ms, true);
}

BusResult<BusConnection::Ptr> BusConnection::open_session(uint32_t call_timeout_ms) {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    return adopt(bus, r, call_timeout_ms, false);
}

BusResult<BusConnection::Ptr> BusConnection::adopt(sd_bus* bus, int r, uint32_t call_timeout_ms, bool peer) {
    if (r >= 0 && !peer) {
        // Blocks until the bus has answered Hello: only then is the connection usable.
        const char* unique = nullptr;
        r = sd_bus_get_unique_name(bus, &unique);
    }
    if (r >= 0) r = sd_bus_set_method_call_timeout(bus, library_timeout_us(call_timeout_ms));
    int wake_fd = -1;
    if (r >= 0) {
        wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_fd < 0) r = -errno;
    }
    if (r < 0) {
        sd_bus_close_unref(bus);
        return wire::err(BusError::from_errno(r));
    }
    auto core = std::make_shared<BusCore>(bus, wake_fd, call_timeout_ms, peer);
    static std::atomic<not_answering::Route> last_route{not_answering::kBusRoute};
    if (peer) core->route = ++last_route;
    // A bus client is registered by now, so its bus's id is known without
    // waiting; a peer takes the id of the bus that routes to it.
    sd_id128_t bus_id{};
    if (!peer && sd_bus_get_bus_id(bus, &bus_id) >= 0) std::copy(bus_id.bytes, bus_id.bytes + 16, core->bus_id.begin());
    // The core outlives its bus, which frees this floating filter.
    r = sd_bus_add_filter(bus, nullptr, on_message, core.get());
    if (r < 0) return wire::err(BusError::from_errno(r));

    // The connection owns its I/O thread and joins it on destruction, so that
    // the socket and every sd-bus object are gone when the last user lets go;
    // a detached thread could still be inside sd-bus while the process tears
    // its state down.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, backend::kThreadStackBytes);
    auto* arg = new std::shared_ptr<BusCore>(core);
    int err = pthread_create(&core->io_thread, &attr, io_thread_entry, arg);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        // Out of threads fails this connection, as running out of descriptors
        // does; the bus and the eventfd go with `core`.
        delete arg;
        return wire::err(BusError::from_errno(err));
    }
    return Ptr(new BusConnection(std::move(core)));
}

BusConnection::BusConnection(std::shared_ptr<BusCore> core) : core_(std::move(core)) {}

BusConnection::~BusConnection() {
    departures_.reset();
    {
        // Direct connections end with the connection that routes to them.
        decltype(core_->routes) routes;
        {
            std::lock_guard<std::mutex> lk(core_->routes_mu);
            routes.swap(core_->routes);
        }
    }
    {
        CoreLock lk(*core_);
        core_->stopping = true;
        core_->mark_closed_locked();
    }
    core_->wake();
    // The last reference may go inside a signal handler on the I/O thread
    // itself; that thread then ends on its own once the handler returns.
    if (pthread_equal(core_->io_thread, pthread_self())) {
        pthread_detach(core_->io_thread);
    } else {
        pthread_join(core_->io_thread, nullptr);
    }
}

void BusConnection::set_call_timeout_ms(uint32_t ms) {
    CoreLock lk(*core_);
    core_->timeout_ms.store(ms, std::memory_order_relaxed);
    sd_bus_set_method_call_timeout(core_->bus, library_timeout_us(ms));
}

uint32_t BusConnection::call_timeout_ms() const { return core_->timeout_ms.load(std::memory_order_relaxed); }

bool BusConnection::is_closed() const {
    CoreLock lk(*core_);
    return core_->closed || !sd_bus_is_open(core_->bus);
}

void BusConnection::mark_not_answering(std::string_view destination) {
    // The call went the way calls to it go now.
    Ptr direct = direct_route(destination);
    const not_answering::Route route = direct ? direct->core_->route : not_answering::kBusRoute;
    CoreLock lk(*core_);
    not_answering::mark(core_->bus_id, core_->answerer_locked(destination), route, true);
}

bool BusConnection::not_answering_report_due(std::string_view destination) {
    CoreLock lk(*core_);
    return not_answering::report_due(core_->bus_id, core_->answerer_locked(destination));
}

void BusConnection::close() {
    {
        CoreLock lk(*core_);
        core_->mark_closed_locked();
    }
    core_->wake();
}

std::string BusConnection::unique_name() const {
    CoreLock lk(*core_);
    const char* unique = nullptr;
    if (core_->closed || sd_bus_get_unique_name(core_->bus, &unique) < 0 || unique == nullptr) return {};
    return unique;
}

namespace {

// Reads are safe to ask twice; nothing else is sent again.
bool is_read(std::string_view member) { return member.substr(0, 3) == "Get"; }

}  // namespace

PendingCall BusConnection::send_with(const MethodCall& call, const Appender& append,
                                     const std::function<Appender()>& keep) {
    if (Ptr direct = direct_route(call.destination)) {
        MethodCall to_peer = call;
        to_peer.destination = {};
        if (keep && is_read(call.member)) {
            Retry retry(core_, call, keep());
            return submit(direct->core_, to_peer, append, &retry);
        }
        return submit(direct->core_, to_peer, append);
    }
    return submit(core_, call, append);
}

namespace {

// The names of a call as the C strings sd-bus takes, copied into one buffer
// on the stack when they fit: no allocation per call.
class CallNames {
public:
    explicit CallNames(const MethodCall& call) {
        const size_t size = call.destination.size() + call.path.size() + call.interface.size() +
                            call.member.size() + 4;
        char* out = size <= sizeof small_ ? small_ : (large_.resize(size), large_.data());
        destination_ = copy(out, call.destination);
        path_ = copy(out, call.path);
        interface_ = copy(out, call.interface);
        member_ = copy(out, call.member);
    }
    CallNames(const CallNames&) = delete;
    CallNames& operator=(const CallNames&) = delete;

    // Null for an empty destination or interface, as sd-bus wants them.
    const char* destination() const { return *destination_ ? destination_ : nullptr; }
    const char* path() const { return path_; }
    const char* interface() const { return *interface_ ? interface_ : nullptr; }
    const char* member() const { return member_; }

private:
    static const char* copy(char*& out, std::string_view text) {
        const char* start = out;
        if (!text.empty()) std::memcpy(out, text.data(), text.size());
        out += text.size();
        *out++ = '\0';
        return start;
    }

    char small_[512];
    std::string large_;
    const char* destination_;
    const char* path_;
    const char* interface_;
    const char* member_;
};

}  // namespace

PendingCall BusConnection::submit(const std::shared_ptr<BusCore>& core, const MethodCall& call,
                                  const Appender& append, Retry* retry) {
    auto state = std::make_unique<CallState>();
    state->core = core.get();
    if (retry != nullptr) state->retry = std::move(*retry);
    if (!core->peer) state->destination = call.destination;
    bool wake = false;
    {
        const CallNames names(call);
        CoreLock lk(*core);
        not_answering::Admission admission = not_answering::Admission::Send;
        Clock::time_point now{};
        const std::chrono::milliseconds timeout(core->timeout_ms.load(std::memory_order_relaxed));
        if (not_answering::any() && !core->closed) {
            now = Clock::now();
            admission = not_answering::admit(core->bus_id, core->answerer_locked(call.destination), core->route,
                                             now, timeout);
        }
        if (core->closed) {
            state->error = core->closed_error();
            state->done = true;
        } else if (admission == not_answering::Admission::Refuse) {
            // Sending it would only add to what the application has to catch
            // up on; one probe at a time finds out when it answers again.
            state->error = BusError::timed_out();
            state->done = true;
        } else {
            if (admission == not_answering::Admission::Probe) {
                state->probe_until = now + not_answering::probe_wait(timeout);
            }
            sd_bus_message* m = nullptr;
            int r = sd_bus_message_new_method_call(core->bus, &m, names.destination(), names.path(),
                                                   names.interface(), names.member());
            const char* step = "building the call";
            if (r >= 0) {
                MessageWriter writer(m);
                append(writer);
                r = writer.status();
                step = "writing the arguments";
            }
            if (r < 0) {
                state->error = call_failure(r, step);
                state->done = true;
            } else {
                core->submit_locked(state.get(), m, call.destination);
                // What did not fit into the socket waits for the I/O thread.
                int events = sd_bus_get_events(core->bus);
                wake = events > 0 && (events & POLLOUT);
            }
            sd_bus_message_unref(m);
        }
    }
    if (wake) core->wake();
    return PendingCall(core, state.release());
}

PendingCall BusConnection::send_get_property(std::string_view destination, std::string_view path,
                                             std::string_view interface, std::string_view name) {
    return send(MethodCall{destination, path, kPropertiesInterface, "Get"}, std::string(interface),
                std::string(name));
}

BusResult<SignalSubscription> BusConnection::subscribe(const std::string& match_rule,
                                                       std::function<void(MessageReader&)> on_signal_fn) {
    auto state = std::make_unique<MatchState>();
    state->core = core_.get();
    state->on_signal = std::make_shared<std::function<void(MessageReader&)>>(std::move(on_signal_fn));
    CoreLock lk(*core_);
    if (core_->closed) return wire::err(core_->closed_error());
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(core_->timeout_ms.load(std::memory_order_relaxed));
    int r = sd_bus_add_match_async(core_->bus, &state->slot, match_rule.c_str(), on_signal,
                                   on_match_installed, state.get());
    if (r < 0) return wire::err(call_failure(r, "adding the match"));
    core_->installing.insert(state.get());
    core_->wake();
    MatchState* s = state.get();
    if (!lk.nested()) lk.wait_until(s->cv, deadline, [s] { return s->installed || s->error.has_value(); });
    if (!s->installed && !lk.nested()) {
        BusError failure = s->error ? std::move(*s->error) : BusError::timed_out();
        core_->installing.erase(s);
        sd_bus_slot_unref(s->slot);
        return wire::err(std::move(failure));
    }
    return SignalSubscription(core_, state.release());
}

}  // namespace linux_backend
