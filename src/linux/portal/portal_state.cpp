// The portal set-up and the process-wide slot that keeps its result.
#include "linux/portal/portal_state.h"

#include <cerrno>
#include <chrono>

#include "backend/fill_text.h"
#include "backend/deadline.h"
#include "backend/threads.h"
#include "linux/portal/pipewire_api.h"
#include "linux/portal/portal_names.h"
#include "linux/portal/portal_texts.h"

namespace linux_backend::portal {

using backend::fill_text;

namespace {

constexpr uint32_t kWindowSources = 2;        // AvailableSourceTypes bit 1
constexpr uint32_t kKeyboardOrPointer = 1 | 2;  // AvailableDeviceTypes bits 0 and 1

struct ConnectChannel {
    std::mutex mu;  // guards `outcome`
    std::condition_variable cv;
    std::optional<BusResult<BusConnection::Ptr>> outcome;
};

// A bus that accepts the socket and never answers Hello would hold the
// set-up (and the process-wide portal lock) for good, so the connect runs on
// a thread of its own that is waited for at most `limit_ms`.
BusResult<BusConnection::Ptr> open_bounded(const SessionBusOpener& open, uint32_t limit_ms) {
    auto channel = std::make_shared<ConnectChannel>();
    backend::spawn_detached([channel, open, limit_ms] {
        BusResult<BusConnection::Ptr> outcome = open(limit_ms);
        std::lock_guard<std::mutex> lk(channel->mu);
        channel->outcome.emplace(std::move(outcome));
        channel->cv.notify_one();
    });
    std::unique_lock<std::mutex> lk(channel->mu);
    channel->cv.wait_until(lk, backend::deadline_after(limit_ms), [&] { return channel->outcome.has_value(); });
    // A connection that comes too late closes when the channel goes.
    if (!channel->outcome) return wire::err(BusError::from_errno(ETIMEDOUT));
    return std::move(*channel->outcome);
}

std::mutex g_slot_mu;  // the process-wide portal lock; guards g_slot
std::shared_ptr<PortalState> g_slot;

}  // namespace

PortalResult<std::shared_ptr<PortalState>> connect_portal(const SessionBusOpener& open,
                                                          uint32_t transaction_timeout_ms) {
    BusResult<BusConnection::Ptr> bus = open_bounded(open, transaction_timeout_ms);
    if (!bus) return wire::err(fill_text(texts::kSessionBusFailed, {bus.error().description()}));
    const std::string unique = (*bus)->unique_name();
    if (unique.empty()) return wire::err(std::string(texts::kNoUniqueName));

    auto stream = std::make_shared<PortalSignalStream>();
    BusResult<SignalSubscription> subscription = subscribe_portal_signals(**bus, stream);
    if (!subscription) return wire::err(fill_text(texts::kSubscribeFailed, {subscription.error().description()}));

    auto conn = std::make_shared<PortalConnection>(portal_sender(unique), *bus);
    conn->subscription.emplace(std::move(subscription).value());
    backend::spawn_detached([stream, weak = std::weak_ptr<PortalConnection>(conn)] {
        listen_portal_signals(stream, weak);
    });

    PortalResult<uint32_t> devices = read_portal_u32_property(*conn, names::kRemoteDesktop, names::kAvailableDeviceTypes);
    if (!devices) return wire::err(std::move(devices).error());
    PortalResult<uint32_t> version = read_portal_u32_property(*conn, names::kRemoteDesktop, names::kVersion);
    if (!version) return wire::err(std::move(version).error());
    PortalResult<uint32_t> sources = read_portal_u32_property(*conn, names::kScreenCast, names::kAvailableSourceTypes);
    if (!sources) return wire::err(std::move(sources).error());
    if ((*sources & kWindowSources) == 0) return wire::err(std::string(texts::kNoWindowSources));
    if ((*devices & kKeyboardOrPointer) == 0) return wire::err(std::string(texts::kNoKeyboardOrPointer));
    PortalResult<uint32_t> cursors = read_portal_u32_property(*conn, names::kScreenCast, names::kAvailableCursorModes);

    auto state = std::make_shared<PortalState>();
    state->connection = std::move(conn);
    state->version = *version;
    state->device_types = *devices;
    state->cursor_modes = cursors ? *cursors : 0;
    return state;
}

PortalResult<std::shared_ptr<PortalState>> open_portal_state(uint32_t transaction_timeout_ms) {
    PipeWireLoad api = pipewire_api();
    if (!api) return wire::err(std::move(api).error());

    std::lock_guard<std::mutex> lk(g_slot_mu);
    if (g_slot) return g_slot;
    PortalResult<std::shared_ptr<PortalState>> state =
        connect_portal([](uint32_t ms) { return BusConnection::open_session(ms); }, transaction_timeout_ms);
    if (state) g_slot = *state;
    return state;
}

std::shared_ptr<PortalState> existing_portal_state() {
    std::lock_guard<std::mutex> lk(g_slot_mu);
    return g_slot;
}

}  // namespace linux_backend::portal
