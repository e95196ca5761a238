// The accessibility bus: locator, connector thread, one-time line and cache.
#include "linux/atspi/a11y_bus.h"

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "wire/debug_quote.h"
#include "backend/threads.h"
#include "linux/atspi/atspi_texts.h"
#include "linux/atspi/bus_names.h"
#include "backend/stderr_line.h"

namespace linux_backend {

namespace {

// Calls on the session bus while locating have no limit of our own: the
// library's usual one applies.
constexpr uint32_t kSessionCallTimeoutMs = 25000;

std::string with_code(std::string_view message) {
    std::string text(texts::kAccessibilityBusUnavailable);
    text += ": ";
    text += message;
    return text;
}

std::string joined(std::string_view head, std::string_view tail) {
    std::string s(head);
    s += tail;
    return s;
}

}  // namespace

struct A11yConnectChannel {
    std::mutex mu;  // guards the fields below
    std::condition_variable cv;
    std::optional<BusResult<BusConnection::Ptr>> outcome;
    bool abandoned = false;  // the waiting side gave up
};

LocateResult locate_a11y_bus() {
    return locate_a11y_bus_from(std::nullopt, std::getenv("AT_SPI_BUS_ADDRESS"));
}

LocateResult locate_a11y_bus_from(const std::optional<std::string>& session_address,
                                  const char* at_spi_bus_address) {
    LocateOutcome found = find_a11y_bus_from(session_address, at_spi_bus_address);
    if (!found) return wire::err(std::move(found.error().text));
    return std::move(found).value();
}

LocateOutcome find_a11y_bus() { return find_a11y_bus_from(std::nullopt, std::getenv("AT_SPI_BUS_ADDRESS")); }

LocateOutcome find_a11y_bus_from(const std::optional<std::string>& session_address, const char* at_spi_bus_address) {
    auto failure = [](std::string_view step, const BusError& e) {
        return wire::err(LocateFailure{joined(step, e.description()), is_resource_failure(e)});
    };
    BusResult<BusConnection::Ptr> session = session_address
                                                ? BusConnection::open_address(*session_address, kSessionCallTimeoutMs)
                                                : BusConnection::open_session(kSessionCallTimeoutMs);
    if (!session) return failure(texts::kSessionBusFailed, session.error());
    BusConnection& bus = **session;

    BusResult<bool> enabled = bus.get_property<bool>(names::kA11yBusService, names::kA11yBusPath,
                                                     names::kA11yStatusInterface, "IsEnabled");
    IsEnabledResult is_enabled = enabled ? IsEnabledResult(*enabled)
                                         : wire::err(joined(texts::kIsEnabledFailed, enabled.error().description()));

    std::string address;
    if (at_spi_bus_address != nullptr && *at_spi_bus_address != '\0' &&
        g_utf8_validate(at_spi_bus_address, -1, nullptr)) {
        address = at_spi_bus_address;
    } else {
        BusResult<std::string> reply = bus.call<std::string>(
            MethodCall{names::kA11yBusService, names::kA11yBusPath, names::kA11yBusInterface, "GetAddress"});
        if (!reply) return failure(texts::kGetAddressFailed, reply.error());
        address = std::move(reply).value();
    }
    return A11yBusInfo{std::move(address), std::move(is_enabled)};
}

void a11y_connect_thread_main(std::shared_ptr<A11yConnectChannel> channel, std::string address,
                              uint32_t transaction_timeout_ms) {
    BusResult<BusConnection::Ptr> outcome = BusConnection::open_address(address, transaction_timeout_ms);
    std::lock_guard<std::mutex> lk(channel->mu);
    if (channel->abandoned) return;  // the late connection closes as `outcome` goes
    channel->outcome.emplace(std::move(outcome));
    channel->cv.notify_one();
}

std::string a11y_bus_line(std::string_view address, const IsEnabledResult& is_enabled) {
    std::string line = "a11y bus=";
    line += address;
    line += " IsEnabled=";
    if (is_enabled) {
        line += *is_enabled ? "Ok(true)" : "Ok(false)";
    } else {
        line += "Err(" + wire::debug_quote(is_enabled.error()) + ")";
    }
    line += '\n';
    return line;
}

void log_a11y_bus_once(std::string_view address, const IsEnabledResult& is_enabled) {
    static std::once_flag once;
    std::call_once(once, [&] { backend::write_stderr_line(a11y_bus_line(address, is_enabled)); });
}

A11yBusCache::A11yBusCache() : locator_(locate_a11y_bus) {}

A11yBusCache::A11yBusCache(Locator locator) : locator_(std::move(locator)) {}

wire::Result<BusConnection::Ptr> A11yBusCache::connect(
    const std::optional<backend::Timeouts>& timeouts) {
    if (bus_ && !bus_->connection->is_closed()) return bus_->connection;
    bus_.reset();
    if (!timeouts) return wire::err(std::string(texts::kA11yNoHandshake));

    LocateResult located = locator_();
    if (!located) return wire::err(with_code(located.error()));
    A11yBusInfo info = std::move(located).value();

    auto channel = std::make_shared<A11yConnectChannel>();
    // A peer that accepts the socket and never speaks would block the connect
    // for good, so it runs on a thread of its own that we may stop waiting for.
    backend::spawn_detached([channel, address = info.address, ms = timeouts->transaction_timeout_ms] {
        a11y_connect_thread_main(channel, address, ms);
    });

    std::optional<BusResult<BusConnection::Ptr>> outcome;
    {
        std::unique_lock<std::mutex> lk(channel->mu);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeouts->connection_timeout_ms);
        channel->cv.wait_until(lk, deadline, [&] { return channel->outcome.has_value(); });
        if (channel->outcome) {
            outcome = std::move(channel->outcome);
        } else {
            channel->abandoned = true;
        }
    }
    if (!outcome) {
        std::string message(texts::kConnectTimeoutHead);
        message += std::to_string(timeouts->connection_timeout_ms);
        message += texts::kConnectTimeoutTail;
        return wire::err(with_code(message));
    }
    if (!*outcome) return wire::err(with_code(joined(texts::kConnectFailed, outcome->error().description())));

    log_a11y_bus_once(info.address, info.is_enabled);
    bus_ = A11yBus{outcome->value(), std::move(info.is_enabled)};
    return bus_->connection;
}

}  // namespace linux_backend
