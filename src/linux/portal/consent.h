// The user's consent for one combined screen-sharing and remote-input
// session: the four requests that open it, the thread that waits for the
// dialog's answer, the session that replaces the old one, and the lock
// through which every caller sees the session data.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "linux/dbus/bus_value.h"
#include "linux/portal/portal_connection.h"
#include "linux/portal/portal_session.h"
#include "linux/portal/portal_state.h"

namespace linux_backend::portal {

// The session data with its lock held. Built only by lock_portal_state.
class SessionGuard {
public:
    SessionGuard(std::unique_lock<std::mutex> lock, SessionData& data) : lock_(std::move(lock)), data_(&data) {}
    SessionData& operator*() const { return *data_; }
    SessionData* operator->() const { return data_; }
    std::unique_lock<std::mutex>& lock() { return lock_; }

private:
    std::unique_lock<std::mutex> lock_;
    SessionData* data_;
};

// Takes the session-data lock and first applies the Closed signals that
// arrived: the current session, when closed, is dropped with its token file.
SessionGuard lock_portal_state(PortalState& state);

// What the session requests depend on.
struct PortalCapabilities {
    uint32_t version = 0;
    uint32_t device_types = 0;
    uint32_t cursor_modes = 0;
};

// A session whose Start request waits for the user.
struct StartedSession {
    PendingRequest start;
    std::string handle;
};

// CreateSession, SelectDevices, SelectSources and Start; the first three are
// awaited under `limit`. A failure after CreateSession closes the session.
PortalResult<StartedSession> start_portal_session(PortalConnection& connection, const PortalCapabilities& caps,
                                                  const std::optional<std::string>& restore_token,
                                                  std::chrono::milliseconds limit);

// Starts a consent attempt on a thread of its own unless one runs.
// `session_seen`: the caller's last look found a session, so the stored
// choice (which did not hold the caller's window) is not restored.
void start_consent(const std::shared_ptr<PortalState>& state, bool session_seen, std::chrono::milliseconds limit);

// The body of the consent thread.
void run_consent_session(std::optional<std::string> restore_token, std::chrono::milliseconds limit,
                         std::shared_ptr<PortalState> state);

// The next well-formed (ua{sv}) element of a "streams" array from `pos` on,
// as a new unmeasured stream; none at the end.
std::optional<SessionStream> parse_portal_stream(const BusArray& streams, size_t& pos);

// True exactly once per session: for the first pointer action on the live
// session named `session_handle`.
bool claim_pointer_warmup(PortalState& state, const std::string& session_handle);

}  // namespace linux_backend::portal
