// The accessibility bus: locating it through the session bus, connecting under
// the connection time-out, and the connection a backend keeps for reuse.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "wire/result.h"
#include "backend/timeouts.h"
#include "linux/dbus/bus_connection.h"

namespace linux_backend {

// The value of org.a11y.Status.IsEnabled, or the text of the failure to read it.
using IsEnabledResult = wire::Result<bool>;

struct A11yBusInfo {
    std::string address;
    IsEnabledResult is_enabled;
};

// What a backend keeps after a successful connection.
struct A11yBus {
    BusConnection::Ptr connection;
    IsEnabledResult is_enabled;
};

using LocateResult = wire::Result<A11yBusInfo>;

// Opens the session bus (the library's standard rule), reads IsEnabled and
// takes the address from AT_SPI_BUS_ADDRESS or org.a11y.Bus.GetAddress. The
// failure text carries no code.
LocateResult locate_a11y_bus();

// The same with the session bus at `session_address` (none: the standard rule)
// and `at_spi_bus_address` standing for the environment variable (null: unset).
LocateResult locate_a11y_bus_from(const std::optional<std::string>& session_address,
                                  const char* at_spi_bus_address);

// Why the bus could not be located: the text (without a code), and whether
// the cause was the process running out of descriptors, threads or memory
// rather than anything about the bus.
struct LocateFailure {
    std::string text;
    bool resource_failure = false;
};
using LocateOutcome = wire::Result<A11yBusInfo, LocateFailure>;

// `locate_a11y_bus` and `locate_a11y_bus_from` with the failure's cause.
LocateOutcome find_a11y_bus();
LocateOutcome find_a11y_bus_from(const std::optional<std::string>& session_address, const char* at_spi_bus_address);

// The one-shot channel from a connector thread to the caller that waits for it.
struct A11yConnectChannel;

// Body of the connector thread: connects to `address` and sends the connection
// or the library's error. A connection nobody waits for any more is closed.
void a11y_connect_thread_main(std::shared_ptr<A11yConnectChannel> channel, std::string address,
                              uint32_t transaction_timeout_ms);

// "a11y bus={} IsEnabled={}\n" with IsEnabled as Ok(true), Ok(false) or Err("...").
std::string a11y_bus_line(std::string_view address, const IsEnabledResult& is_enabled);
// Writes that line on standard error, once per process.
void log_a11y_bus_once(std::string_view address, const IsEnabledResult& is_enabled);

// The accessibility-bus connection of one backend. Not thread-safe: it belongs
// to the thread that owns the backend; the connections it hands out are shared
// and stay open while anyone holds them.
class A11yBusCache {
public:
    using Locator = std::function<LocateResult()>;

    A11yBusCache();
    // For tests: locates the bus with `locator` instead of the session bus.
    explicit A11yBusCache(Locator locator);

    // The cached connection while it is open; else locates and connects again,
    // waiting at most connection_timeout_ms for the connector. `timeouts` absent
    // (no handshake yet) fails with the no_handshake text. A failure is reply text.
    wire::Result<BusConnection::Ptr> connect(const std::optional<backend::Timeouts>& timeouts);

    // Drops the cached connection; the backend calls it whenever the time-outs are set.
    void reset() { bus_.reset(); }

    const A11yBus* cached() const { return bus_ ? &*bus_ : nullptr; }

private:
    Locator locator_;
    std::optional<A11yBus> bus_;
};

}  // namespace linux_backend
