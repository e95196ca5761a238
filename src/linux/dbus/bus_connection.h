// BusConnection: one D-Bus connection that many threads share.
//
// Every sd-bus call on the connection and on its messages runs under the
// connection's one lock. Calls are sent asynchronously and each caller waits
// for its own reply, so an application that does not answer holds up only the
// threads that asked it. A per-connection I/O thread polls the socket without
// the lock and dispatches replies and signals under it, a batch of messages
// per wake-up.
//
// Calls to one destination share a lane whose in-flight window follows the
// time the destination takes per call: calls beyond the window wait on this
// side, unsent, so that none of them waits at the destination past its
// time-out, which counts from the sending.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "wire/result.h"
#include "linux/dbus/bus_error.h"
#include "linux/dbus/bus_message.h"

namespace linux_backend {

// Where a method call goes. An empty destination sends to no one in particular
// (a peer-to-peer connection).
struct MethodCall {
    std::string_view destination;
    std::string_view path;
    std::string_view interface;
    std::string_view member;
};

inline constexpr std::string_view kPropertiesInterface = "org.freedesktop.DBus.Properties";

class BusCore;
struct CallState;
struct Retry;
struct MatchState;

namespace detail {

void release_state(BusCore& core, CallState* state) noexcept;
void release_state(BusCore& core, MatchState* state) noexcept;

// Owns one state object inside a connection's core: move-only, and gives the
// state back under the connection's lock when it goes.
template <class State>
class CoreHandle {
public:
    CoreHandle(CoreHandle&& o) noexcept : core_(std::move(o.core_)), state_(std::exchange(o.state_, nullptr)) {}
    CoreHandle& operator=(CoreHandle&& o) noexcept {
        if (this != &o) {
            reset();
            core_ = std::move(o.core_);
            state_ = std::exchange(o.state_, nullptr);
        }
        return *this;
    }
    CoreHandle(const CoreHandle&) = delete;
    CoreHandle& operator=(const CoreHandle&) = delete;
    ~CoreHandle() { reset(); }

protected:
    CoreHandle(std::shared_ptr<BusCore> core, State* state) : core_(std::move(core)), state_(state) {}
    void reset() noexcept {
        if (state_ != nullptr) release_state(*core_, std::exchange(state_, nullptr));
    }

    std::shared_ptr<BusCore> core_;
    State* state_ = nullptr;
};

}  // namespace detail

// The reply of one sent call; read it once with take(). Dropping it unread
// cancels the call (a late reply is then discarded).
class PendingCall : public detail::CoreHandle<CallState> {
public:
    // Waits until the reply comes, the call's time-out (counted from its
    // sending) passes or the connection closes, then lets `read` decode the
    // reply under the connection's lock. A false from `read` fails the call
    // with the reader's failure.
    BusStatus take_with(const std::function<bool(MessageReader&)>& read);

    // The reply body decoded as `Out` (wire::Unit for an empty body).
    template <class Out>
    BusResult<Out> take() {
        Out out{};
        BusStatus s = take_with([&](MessageReader& r) { return r.read_body(out); });
        if (!s) return wire::err(std::move(s).error());
        return out;
    }

    // Waits no later than `at` even when the call's own time-out comes
    // later: for a request that gives each application one time-out in all.
    // A call given up this way fails as timed out, but its destination is
    // not taken as silent for it.
    void give_up_at(std::chrono::steady_clock::time_point at) { give_up_at_ = at; }

    // The value of a property read sent with send_get_property.
    template <class T>
    BusResult<T> take_property() {
        BusResult<Variant<T>> v = take<Variant<T>>();
        if (!v) return wire::err(std::move(v).error());
        return std::move(v.value().value);
    }

private:
    friend class BusConnection;
    using CoreHandle::CoreHandle;
    // Waits for this call; hands back what is needed to ask a read again, and
    // the destination of a call that the bus answered NoReply.
    BusStatus take_here(const std::function<bool(MessageReader&)>& read, std::optional<Retry>& retry,
                        std::string& destination);
    // Asks the bus whether `destination` still has an owner, and marks the
    // NoReply `failure` as its recipient's departure when it has none.
    static void confirm_departure(const std::shared_ptr<BusCore>& core, const std::string& destination,
                                  BusError& failure);

    std::optional<std::chrono::steady_clock::time_point> give_up_at_;
};

// A match rule in force; dropping it removes the match.
class SignalSubscription : public detail::CoreHandle<MatchState> {
private:
    friend class BusConnection;
    using CoreHandle::CoreHandle;
};

class BusConnection {
public:
    using Ptr = std::shared_ptr<BusConnection>;

    // Opens a message-bus connection to `address` and waits, without a limit of
    // its own, until the bus has registered it. `call_timeout_ms` becomes the
    // method-call time-out.
    static BusResult<Ptr> open_address(const std::string& address, uint32_t call_timeout_ms);
    // Opens a peer-to-peer connection to one application's own address: no
    // bus, no names; calls go with no destination. Returns at once: calls sent
    // before the peer has authenticated us wait for it. When the peer closes
    // the connection, its calls fail as `BusError::peer_closed`.
    static BusResult<Ptr> open_peer(const std::string& address, uint32_t call_timeout_ms);
    // The same for the session bus, found by the library's standard rule.
    static BusResult<Ptr> open_session(uint32_t call_timeout_ms);

    // Fails every pending call, stops the I/O thread and closes the bus.
    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    // The time-out of calls sent from now on, counted from the sending: a reply
    // that arrives later fails the call as timed out, so 0 fails every call.
    void set_call_timeout_ms(uint32_t ms);
    uint32_t call_timeout_ms() const;

    // True once the bus closed the stream, a read or write failed, or close() ran.
    bool is_closed() const;
    // Closes the connection: pending and later calls fail at once as closed.
    void close();
    std::string unique_name() const;
    // The address a message-bus connection was opened with ("" for others).
    const std::string& bus_address() const { return bus_address_; }

    // From now on calls to `destination` travel over `direct`, a peer-to-peer
    // connection to that application, until it closes or the application
    // leaves the bus; then they go over this connection again, and this
    // connection lets go of `direct` (which closes it and joins its thread
    // unless a caller still holds it).
    void route_directly(const std::string& destination, Ptr direct);
    // The open direct connection of `destination`, if any.
    Ptr direct_route(std::string_view destination);

    // Takes `destination` (a unique name) as not answering, as one of its
    // calls past its time-out would: for a caller that knows the application
    // is still inside a call of ours that blocks it, so it is taken as stopped
    // at once, without the grace a stall gets. The next call to it finds out
    // whether it answers all the same.
    void mark_not_answering(std::string_view destination);

    // Whether a line telling that `destination` does not answer is due: once
    // per mark of the application, and whenever it is not marked.
    bool not_answering_report_due(std::string_view destination);

    // Calls `listener` with the unique name of every connection that leaves
    // the bus from now on, on the I/O thread, without the connection's lock.
    // What the connection keeps for such a name (its direct connection, its
    // lane) is already gone by then. A null listener only starts the watch.
    void watch_departures(std::function<void(const std::string&)> listener);

    // State that a layer above keeps per connection, made on first use and
    // shared by every user of the connection.
    template <class T>
    std::shared_ptr<T> attached() {
        std::lock_guard<std::mutex> lk(attached_mu_);
        std::shared_ptr<void>& slot = attached_[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>();
        return std::static_pointer_cast<T>(slot);
    }

    using Appender = std::function<void(MessageWriter&)>;

    // Sends one call whose arguments `append` writes; read the reply later.
    // `keep`, when given, makes an appender that owns copies of the
    // arguments: a read sent over an application's own connection is then
    // asked again over the bus if that connection closes under it.
    PendingCall send_with(const MethodCall& call, const Appender& append,
                          const std::function<Appender()>& keep = {});

    template <class... In>
    PendingCall send(const MethodCall& call, const In&... in) {
        return send_with(call, [&](MessageWriter& w) { (w.append(in), ...); },
                         [&]() -> Appender { return [=](MessageWriter& w) { (w.append(in), ...); }; });
    }

    // One call and its typed reply.
    template <class Out = wire::Unit, class... In>
    BusResult<Out> call(const MethodCall& call, const In&... in) {
        return send(call, in...).template take<Out>();
    }

    // Property access through org.freedesktop.DBus.Properties.
    PendingCall send_get_property(std::string_view destination, std::string_view path,
                                  std::string_view interface, std::string_view name);

    template <class T>
    BusResult<T> get_property(std::string_view destination, std::string_view path,
                              std::string_view interface, std::string_view name) {
        return send_get_property(destination, path, interface, name).template take_property<T>();
    }

    template <class T>
    BusStatus set_property(std::string_view destination, std::string_view path,
                           std::string_view interface, std::string_view name, const T& value) {
        return call(MethodCall{destination, path, kPropertiesInterface, "Set"}, std::string(interface),
                    std::string(name), Variant<T>{value});
    }

    // Adds a match rule; `on_signal` runs on the I/O thread, under the
    // connection's lock, for every matching message. It must not wait for a
    // reply on this connection. Returns once the bus accepted the rule.
    BusResult<SignalSubscription> subscribe(const std::string& match_rule,
                                            std::function<void(MessageReader&)> on_signal);

private:
    friend class PendingCall;
    explicit BusConnection(std::shared_ptr<BusCore> core);
    // Builds and queues a call on `core` (not routed).
    // `retry`, when given, goes with the call (see send_with).
    static PendingCall submit(const std::shared_ptr<BusCore>& core, const MethodCall& call, const Appender& append,
                              Retry* retry = nullptr);
    static BusResult<Ptr> adopt(sd_bus* bus, int status, uint32_t call_timeout_ms, bool peer);

    friend class BusCore;
    std::shared_ptr<BusCore> core_;
    std::string bus_address_;
    std::mutex departures_mu_;
    std::optional<SignalSubscription> departures_;
    std::mutex attached_mu_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> attached_;
};

}  // namespace linux_backend
