// The process-wide portal state: the portal connection of the first
// successful set-up, the portal's capabilities and the session data, and the
// set-up that creates them on first use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "linux/dbus/bus_connection.h"
#include "linux/portal/portal_connection.h"
#include "linux/portal/portal_session.h"

namespace linux_backend::portal {

// Guarded by PortalState::session_mu; reached through the session lock only.
struct SessionData {
    std::optional<PortalSession> session;
    std::optional<std::string> last_error;  // of the last failed consent or ended session
    bool pending = false;                   // a consent attempt runs
};

struct PortalState {
    std::shared_ptr<PortalConnection> connection;

    std::mutex session_mu;  // guards `data`
    SessionData data;
    std::condition_variable wake_up;  // paired with session_mu: a consent attempt ended

    uint32_t version = 0;       // RemoteDesktop "version"
    uint32_t device_types = 0;  // bit 0 keyboard, bit 1 pointer, bit 2 touchscreen
    uint32_t cursor_modes = 0;  // bit 0 hidden, bit 1 embedded, bit 2 metadata; 0 when unreadable

    // How long a consent attempt waits for the user's answer in the dialog.
    std::chrono::milliseconds consent_timeout{180'000};
};

// Opens a session-bus connection with the given method-call time-out.
using SessionBusOpener = std::function<BusResult<BusConnection::Ptr>(uint32_t call_timeout_ms)>;

// The set-up of a portal state over the bus `open` connects to: connection,
// signal subscription and thread, capability checks. Used by open_portal_state
// once per process; tests call it directly.
PortalResult<std::shared_ptr<PortalState>> connect_portal(const SessionBusOpener& open,
                                                          uint32_t transaction_timeout_ms);

// The shared portal state, created on first use over the session bus (after
// the PipeWire library was found), or the failure text. A failure stores
// nothing, so the next call tries the whole set-up again.
PortalResult<std::shared_ptr<PortalState>> open_portal_state(uint32_t transaction_timeout_ms);

// The state already set up in this process, if any; never creates it.
std::shared_ptr<PortalState> existing_portal_state();

}  // namespace linux_backend::portal
