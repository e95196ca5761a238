// BusError: building and describing D-Bus call failures.
#include "linux/dbus/bus_error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace linux_backend {

std::string errno_text(int errno_value) {
    int e = std::abs(errno_value);
    // strerrordesc_np neither allocates nor depends on the locale, unlike strerror.
    const char* text = strerrordesc_np(e);
    if (text == nullptr) return "errno " + std::to_string(e);
    return text;
}

BusError BusError::from_reply(std::string_view name, const char* message) {
    BusError e;
    e.name = std::string(name);
    if (message != nullptr) {
        e.message = message;
        if (!e.message.empty() && e.message.back() == '\n') e.message.pop_back();
    }
    return e;
}

BusError BusError::from_errno(int errno_value) {
    return local(errno_value, errno_text(errno_value));
}

BusError BusError::local(int errno_value, std::string message) {
    BusError e;
    e.errno_value = std::abs(errno_value);
    e.message = std::move(message);
    e.connection_closed = e.errno_value == ENOTCONN || e.errno_value == ECONNRESET;
    return e;
}

BusError BusError::timed_out() { return local(ETIMEDOUT, "Method call timed out"); }

BusError BusError::closed() {
    BusError e = local(ENOTCONN, "Connection terminated");
    e.connection_closed = true;
    return e;
}

BusError BusError::peer_closed() {
    BusError e = closed();
    e.peer_left = true;
    return e;
}

bool is_resource_failure(const BusError& e) {
    switch (e.errno_value) {
        case EMFILE:
        case ENFILE:
        case ENOMEM:
        case ENOBUFS:
        case EAGAIN: return true;
        default: break;
    }
    return e.name == "org.freedesktop.DBus.Error.LimitsExceeded" || e.name == "org.freedesktop.DBus.Error.NoMemory";
}

bool BusError::is_timed_out() const {
    return errno_value == ETIMEDOUT && name.empty() && !connection_closed;
}

bool BusError::is_no_reply() const { return name == names::kErrorNoReply && !connection_closed; }

std::string BusError::description() const {
    if (name.empty()) return message;
    if (message.empty()) return name;
    return name + ": " + message;
}

}  // namespace linux_backend
