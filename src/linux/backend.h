// The backend object of one serving thread: its X11 connection (or the reason
// there is none), its time-outs, its cached accessibility-bus connection, the
// tree reads already settled and whether the session is a Wayland session.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backend/timeouts.h"
#include "linux/atspi/a11y_bus.h"
#include "linux/x11/connection.h"
#include "linux/x11/window_records.h"
#include "wire/reply.h"
#include "wire/result.h"

namespace linux_backend {

struct LinuxBackend {
    // The connection, or the text "x11_unavailable: {}" carries.
    wire::Result<x11::X11State> x11 = x11::X11State{};
    std::optional<backend::Timeouts> timeouts;
    // Connected on first use; dropped whenever the time-outs change.
    A11yBusCache a11y;
    std::set<std::pair<int64_t, uint32_t>> settled_reads;
    bool is_wayland = false;
};

// The transaction time-out of the handshake; 0 before one.
inline std::chrono::milliseconds transaction_timeout(const LinuxBackend& backend) {
    return std::chrono::milliseconds(backend.timeouts ? backend.timeouts->transaction_timeout_ms : 0);
}

// Never fails as a whole: a missing X server is kept as a reason text.
LinuxBackend open_linux_backend();

// Stores the time-outs, drops the cached accessibility-bus connection and
// returns the two values.
backend::Timeouts set_timeouts(LinuxBackend& backend, uint32_t connection_timeout_ms,
                               uint32_t transaction_timeout_ms);

// The X11 state, or the error text "x11_unavailable: {}": with the reason
// the connection could not be made, or why it broke since.
wire::Result<x11::X11State*> require_x11(LinuxBackend& backend);

// The session's client windows, or "x11_unavailable: {}" or the client-list
// failure.
wire::Result<std::vector<x11::WindowRecord>> client_windows(LinuxBackend& backend);

// The text `client_windows` would fail with, found without reading the windows.
std::optional<std::string> client_windows_failure(LinuxBackend& backend);

// The client windows, or none when there is no connection or no client list.
std::vector<x11::WindowRecord> client_windows_or_empty(LinuxBackend& backend);

// "x11_unavailable: {}" when the connection was made and has broken since;
// nothing while it works or when there never was one.
std::optional<std::string> lost_x11(LinuxBackend& backend);

// "x11_unavailable: {}" when `target` is an X11 window id and the X11
// connection is missing or broken. A request about an X11 window looks at
// this before anything else: the accessibility registry may have gone with
// the X server, and its error would hide why.
std::optional<std::string> x11_target_failure(LinuxBackend& backend, int64_t target);

// The accessibility-bus connection for a request about `target`, after
// `x11_target_failure`.
wire::Result<BusConnection::Ptr> a11y_connection_for(LinuxBackend& backend, int64_t target);

// The accessibility-bus connection of this backend, connecting when needed.
// A failure is reply text.
wire::Result<BusConnection::Ptr> a11y_connection(LinuxBackend& backend);

// The authorization probe: whether the accessibility bus can be located.
// Nothing when locating failed for want of descriptors, threads or memory:
// that says nothing about permissions.
std::optional<wire::AccessState> probe_access();

// The suffix that "window_unassociated" refusals carry when the cached
// connection read IsEnabled as false.
std::string a11y_disabled_hint(const LinuxBackend& backend);

// Whether the session is a Wayland session, from the environment and, when
// connected, the X server's XWAYLAND extension.
bool decide_wayland(const char* wayland_display, const char* session_type, bool has_xwayland);

}  // namespace linux_backend
