// The process's connection to the desktop portal: requests whose answers come
// later as Response signals on request objects, the table of requests still
// waiting for one, the queue of Closed sessions, capability reads and the two
// Close calls.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/result.h"
#include "linux/dbus/bus_connection.h"
#include "linux/dbus/bus_value.h"

namespace linux_backend::portal {

using TextResult = wire::Result<std::string>;
template <class T>
using PortalResult = wire::Result<T>;

// The arguments of one Response signal: 0 success, 1 cancelled by the user,
// anything else another failure.
struct PortalResponse {
    uint32_t code = 0;
    VariantDict results;
};

// A one-shot channel that carries one PortalResponse from the signal thread
// to the thread that made the request.
struct ResponseSlot;

class ResponseSender {
public:
    explicit ResponseSender(std::shared_ptr<ResponseSlot> slot) : slot_(std::move(slot)) {}
    ResponseSender(ResponseSender&&) noexcept = default;
    ResponseSender& operator=(ResponseSender&& o) noexcept;
    ResponseSender(const ResponseSender&) = delete;
    ResponseSender& operator=(const ResponseSender&) = delete;
    // Dropping a sender unsent tells the receiver that no response will come.
    ~ResponseSender();
    // Hands the response over; a receiver that is gone just drops it.
    void send(PortalResponse response);

private:
    void drop() noexcept;
    std::shared_ptr<ResponseSlot> slot_;
};

class ResponseReceiver {
public:
    explicit ResponseReceiver(std::shared_ptr<ResponseSlot> slot) : slot_(std::move(slot)) {}
    // The response, or none when the deadline passed or the sender went
    // without sending.
    std::optional<PortalResponse> wait_until(std::chrono::steady_clock::time_point deadline);

private:
    std::shared_ptr<ResponseSlot> slot_;
};

std::pair<ResponseSender, ResponseReceiver> make_response_channel();

// What the signal thread gets of one signal in the portal's path namespace.
struct PortalSignal {
    std::string sender;  // the unique name that sent it
    std::string path;
    std::string interface;
    std::string member;
    // Request.Response only, when its body decoded as (ua{sv}).
    std::optional<PortalResponse> response;
};

// The signals of one subscription, in arrival order, until it is dropped.
class PortalSignalStream {
public:
    void push(PortalSignal signal);
    void end();
    // The next signal, waiting for one; none once the stream has ended and is drained.
    std::optional<PortalSignal> next();

private:
    std::mutex mu_;  // guards the two fields below
    std::condition_variable cv_;
    std::deque<PortalSignal> queue_;
    bool ended_ = false;
};

class PortalConnection {
public:
    PortalConnection(std::string sender, BusConnection::Ptr connection);

    const std::string request_prefix;
    const std::string session_prefix;
    const BusConnection::Ptr connection;

    // Request path -> the sending end of its response channel. An entry is
    // made before its method call is sent.
    std::mutex pending_mu;
    std::map<std::string, ResponseSender> pending;

    // Session paths whose Closed signal arrived and was not applied yet.
    std::mutex closed_mu;
    std::vector<std::string> closed;

    // The next handle token; wraps modulo 2^32.
    std::atomic<uint32_t> next_token{0};

    // The signal subscription; dropping it ends the signal stream.
    std::optional<SignalSubscription> subscription;

    // Removes the pending entry of `path`, if any.
    void forget_request(const std::string& path);
};

// The unique name with its leading ':' removed and every '.' turned into '_'
// (":1.42" gives "1_42"), as the portal names this connection's requests.
std::string portal_sender(std::string_view unique_name);

// The match rule of every signal under the portal's object path.
std::string portal_match_rule();

// Subscribes to the portal's signals: each one is decoded and queued on `stream`,
// which ends when the subscription goes.
BusResult<SignalSubscription> subscribe_portal_signals(BusConnection& bus, std::shared_ptr<PortalSignalStream> stream);

// Body of the signal thread: routes Responses to their waiters and queues
// Closed sessions of this connection, until the stream ends or the
// connection is gone. Any client on the bus may send a signal on these
// paths, so only those of the unique name that owns the portal's bus name
// are taken.
void listen_portal_signals(std::shared_ptr<PortalSignalStream> stream, std::weak_ptr<PortalConnection> connection);

// A request waiting for its Response.
struct PendingRequest {
    ResponseReceiver receiver;
    std::string path;
};

// Adds options that derive from the request's handle token.
using TokenOptions = std::function<void(std::string_view token, VariantDict& options)>;

// One portal request: `arguments` come before the options dictionary, to
// which handle_token (and what `token_options` adds) is added.
PortalResult<PendingRequest> send_portal_request(PortalConnection& connection, std::string_view interface,
                                                 std::string_view member, const std::vector<BusValue>& arguments,
                                                 VariantDict options, const TokenOptions& token_options = {});

// The results of a successful response, or the failure text naming `step_name`.
PortalResult<VariantDict> wait_portal_response(ResponseReceiver& receiver, std::string_view step_name,
                                               std::chrono::milliseconds time_limit);

// A capability property of the portal object.
PortalResult<uint32_t> read_portal_u32_property(PortalConnection& connection, std::string_view interface,
                                                std::string_view property);

// The session handle as an object path, or the failure text.
PortalResult<ObjectPath> session_object_path(std::string_view handle);

// Why `path` is not a valid object path; empty when it is one.
std::string object_path_problem(std::string_view path);

// Close calls whose outcome is ignored.
void close_portal_session(PortalConnection& connection, std::string_view session_handle);
void close_portal_request(PortalConnection& connection, std::string_view request_path);

}  // namespace linux_backend::portal
