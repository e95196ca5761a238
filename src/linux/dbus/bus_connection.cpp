// BusConnection: the shared lock, the I/O thread, pending calls and matches.
#include "linux/dbus/bus_connection.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "backend/threads.h"
#include "backend/stderr_line.h"

namespace linux_backend {

using Clock = std::chrono::steady_clock;

struct CallState {
    BusCore* core = nullptr;
    sd_bus_slot* slot = nullptr;
    sd_bus_message* reply = nullptr;  // a reference of our own
    std::optional<BusError> error;
    bool done = false;
    Clock::time_point deadline;
    std::condition_variable cv;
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
    BusCore(sd_bus* bus, int wake_fd, uint32_t timeout_ms) : bus(bus), wake_fd(wake_fd), timeout_ms(timeout_ms) {}
    ~BusCore();

    // Guards `bus`, every message and slot of it, and the fields below.
    std::mutex mu;
    // The thread that holds `mu`, so that code running inside a callback on the
    // I/O thread (which holds it) does not lock it again.
    std::atomic<std::thread::id> owner{};
    sd_bus* bus;
    const int wake_fd;  // eventfd that makes the I/O thread poll again
    std::atomic<uint32_t> timeout_ms;
    pthread_t io_thread{};

    bool stopping = false;
    bool closed = false;
    std::unordered_set<CallState*> pending;
    std::unordered_set<MatchState*> installing;

    void wake() const noexcept {
        uint64_t one = 1;
        ssize_t n = ::write(wake_fd, &one, sizeof one);
        (void)n;  // a full counter already means "wake up"
    }
    void run_io() noexcept;
    void complete_locked(CallState* s) noexcept;
    void release_locked(CallState* s) noexcept;
    void mark_closed_locked() noexcept;
};

namespace {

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
        if (!nested_) {
            core_.owner.store(std::thread::id(), std::memory_order_relaxed);
            core_.mu.unlock();
        }
    }
    CoreLock(const CoreLock&) = delete;
    CoreLock& operator=(const CoreLock&) = delete;

    bool nested() const { return nested_; }

    template <class Pred>
    bool wait_until(std::condition_variable& cv, Clock::time_point deadline, Pred pred) {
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

// sd-bus reads a time-out of 0 as "use the default" (25 s); the smallest
// non-zero value keeps a zero limit what it says.
uint64_t library_timeout_us(uint32_t ms) { return ms == 0 ? 1 : uint64_t{ms} * 1000; }

BusError call_failure(int r, const char* step) {
    if (r == -ENOTCONN || r == -ECONNRESET) return BusError::closed();
    return BusError::local(r, std::string(step) + ": " + errno_text(r));
}

BusError failure_of_reply(sd_bus_message* m) {
    // While sd-bus shuts a dropped connection down it answers every pending
    // call with a made-up NoReply; that is a closed connection, not a time-out.
    if (!sd_bus_is_open(sd_bus_message_get_bus(m))) return BusError::closed();
    const sd_bus_error* e = sd_bus_message_get_error(m);
    return BusError::from_reply(e && e->name ? e->name : "", e ? e->message : nullptr);
}

int on_reply(sd_bus_message* m, void* userdata, sd_bus_error*) noexcept {
    auto* s = static_cast<CallState*>(userdata);
    if (s->done) return 0;
    // A reply counts only within the time-out, however soon its caller looks.
    if (Clock::now() > s->deadline) {
        s->error = BusError::timed_out();
    } else if (sd_bus_message_is_method_error(m, nullptr)) {
        s->error = failure_of_reply(m);
    } else {
        s->reply = sd_bus_message_ref(m);
    }
    s->core->complete_locked(s);
    return 0;
}

int on_match_installed(sd_bus_message* m, void* userdata, sd_bus_error*) noexcept {
    auto* s = static_cast<MatchState*>(userdata);
    if (sd_bus_message_is_method_error(m, nullptr)) {
        s->error = failure_of_reply(m);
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
        std::abort();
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

void BusCore::complete_locked(CallState* s) noexcept {
    s->done = true;
    pending.erase(s);
    s->cv.notify_all();
}

void BusCore::release_locked(CallState* s) noexcept {
    pending.erase(s);
    if (s->slot) sd_bus_slot_unref(s->slot);
    if (s->reply) sd_bus_message_unref(s->reply);
    delete s;
}

void BusCore::mark_closed_locked() noexcept {
    closed = true;
    for (CallState* s : pending) {
        s->error = BusError::closed();
        s->done = true;
        s->cv.notify_all();
    }
    pending.clear();
    for (MatchState* s : installing) {
        s->error = BusError::closed();
        s->cv.notify_all();
    }
    installing.clear();
}

void BusCore::run_io() noexcept {
    for (;;) {
        pollfd fds[2] = {};
        uint64_t until = UINT64_MAX;
        {
            CoreLock lk(*this);
            if (stopping || closed) {
                mark_closed_locked();
                sd_bus_close(bus);
                return;
            }
            // One message per turn, so that senders get the lock in between.
            int r = sd_bus_process(bus, nullptr);
            if (r > 0) continue;
            if (r < 0 || !sd_bus_is_open(bus)) {
                mark_closed_locked();
                continue;
            }
            int fd = sd_bus_get_fd(bus);
            int events = sd_bus_get_events(bus);
            if (fd < 0 || events < 0) {
                mark_closed_locked();
                continue;
            }
            fds[0] = {fd, static_cast<short>(events), 0};
            if (sd_bus_get_timeout(bus, &until) < 0) until = UINT64_MAX;
        }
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
        if (::ppoll(fds, 2, limit, nullptr) > 0 && (fds[1].revents & POLLIN)) {
            uint64_t count = 0;
            ssize_t n = ::read(wake_fd, &count, sizeof count);
            (void)n;
        }
    }
}

// ---- Handles ----

namespace detail {

void release_state(BusCore& core, CallState* state) noexcept {
    CoreLock lk(core);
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
    BusStatus result = wire::Unit{};
    CoreLock lk(*core_);
    CallState* s = std::exchange(state_, nullptr);
    if (!s->done) {
        if (lk.nested()) {
            // Only the I/O thread itself could deliver the reply.
            core_->release_locked(s);
            return wire::err(BusError::local(EDEADLK, "waiting for a reply inside a signal handler"));
        }
        lk.wait_until(s->cv, s->deadline, [s] { return s->done; });
    }
    if (!s->done) {
        result = wire::err(BusError::timed_out());
    } else if (s->error) {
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
    return adopt(bus, r, call_timeout_ms);
}

BusResult<BusConnection::Ptr> BusConnection::open_session(uint32_t call_timeout_ms) {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    return adopt(bus, r, call_timeout_ms);
}

BusResult<BusConnection::Ptr> BusConnection::adopt(sd_bus* bus, int r, uint32_t call_timeout_ms) {
    if (r >= 0) {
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
    auto core = std::make_shared<BusCore>(bus, wake_fd, call_timeout_ms);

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

PendingCall BusConnection::send_with(const MethodCall& call,
                                     const std::function<void(MessageWriter&)>& append) {
    auto state = std::make_unique<CallState>();
    state->core = core_.get();
    const std::string destination(call.destination), path(call.path), interface(call.interface),
        member(call.member);
    bool wake = false;
    {
        CoreLock lk(*core_);
        state->deadline = Clock::now() + std::chrono::milliseconds(core_->timeout_ms.load(std::memory_order_relaxed));
        if (core_->closed) {
            state->error = BusError::closed();
            state->done = true;
        } else {
            sd_bus_message* m = nullptr;
            int r = sd_bus_message_new_method_call(core_->bus, &m,
                                                   destination.empty() ? nullptr : destination.c_str(),
                                                   path.c_str(), interface.empty() ? nullptr : interface.c_str(),
                                                   member.c_str());
            const char* step = "building the call";
            if (r >= 0) {
                MessageWriter writer(m);
                append(writer);
                r = writer.status();
                step = "writing the arguments";
            }
            if (r >= 0) {
                // Our own deadline (in take) bounds the wait, so sd-bus keeps
                // no time-out for the call.
                r = sd_bus_call_async(core_->bus, &state->slot, m, on_reply, state.get(), UINT64_MAX);
                step = "sending the call";
            }
            sd_bus_message_unref(m);
            if (r < 0) {
                state->error = call_failure(r, step);
                state->done = true;
            } else {
                core_->pending.insert(state.get());
                // What did not fit into the socket waits for the I/O thread.
                int events = sd_bus_get_events(core_->bus);
                wake = events > 0 && (events & POLLOUT);
            }
        }
    }
    if (wake) core_->wake();
    return PendingCall(core_, state.release());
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
    if (core_->closed) return wire::err(BusError::closed());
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
