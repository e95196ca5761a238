// BusError: how one D-Bus call failed, before any classification.
#pragma once

#include <string>
#include <string_view>

#include "wire/result.h"

namespace linux_backend {

// Error names of the message bus that classify a failure.
namespace names {
inline constexpr std::string_view kErrorNoReply = "org.freedesktop.DBus.Error.NoReply";
inline constexpr std::string_view kErrorTimeout = "org.freedesktop.DBus.Error.Timeout";
inline constexpr std::string_view kErrorTimedOut = "org.freedesktop.DBus.Error.TimedOut";
inline constexpr std::string_view kErrorUnknownObject = "org.freedesktop.DBus.Error.UnknownObject";
inline constexpr std::string_view kErrorServiceUnknown = "org.freedesktop.DBus.Error.ServiceUnknown";
inline constexpr std::string_view kErrorNameHasNoOwner = "org.freedesktop.DBus.Error.NameHasNoOwner";

// The message bus itself.
inline constexpr std::string_view kBusService = "org.freedesktop.DBus";
inline constexpr std::string_view kBusPath = "/org/freedesktop/DBus";
inline constexpr std::string_view kBusInterface = "org.freedesktop.DBus";
}  // namespace names

struct BusError {
    // A positive errno value for failures found on this side (ETIMEDOUT when
    // no reply came in time, ENOTCONN when the connection is closed); 0 for an
    // error reply.
    int errno_value = 0;
    // The D-Bus error name of an error reply; empty for local failures.
    std::string name;
    // The peer's message (may be empty), or the description of a local failure.
    std::string message;
    // Set when the call failed because its connection closed or had closed.
    // Such a failure is never a time-out, whatever name the library gave it.
    bool connection_closed = false;
    // Set when the application's own peer-to-peer connection closed under the
    // call: the application has gone.
    bool peer_left = false;
    // Set when the bus answered NoReply and then confirmed that the call's
    // destination has no owner: the recipient left the bus under the call,
    // it did not merely fail to answer in time.
    bool recipient_left = false;

    // An error reply; one trailing line feed of the message is dropped.
    static BusError from_reply(std::string_view name, const char* message);
    // A local failure described by its errno value (positive or negative).
    static BusError from_errno(int errno_value);
    // A local failure with a description of its own.
    static BusError local(int errno_value, std::string message);
    // No reply within the call's time-out.
    static BusError timed_out();
    // The connection closed before the reply came, or was closed at the call.
    static BusError closed();
    // A peer-to-peer connection to an application closed.
    static BusError peer_closed();

    bool is_timed_out() const;
    // An error reply named NoReply (from the bus, or from a peer that says so).
    bool is_no_reply() const;
    // The library's description of the failure, as messages quote it.
    std::string description() const;
};

template <class T>
using BusResult = wire::Result<T, BusError>;
using BusStatus = BusResult<wire::Unit>;

// Whether the failure is the process or the system running out of something
// (descriptors, threads, memory, a bus's own limits) rather than anything
// about the peer or the caller's rights.
bool is_resource_failure(const BusError& e);

// The text of an errno value (positive or negative), safe to call from any thread.
std::string errno_text(int errno_value);

}  // namespace linux_backend
