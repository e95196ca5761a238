// The test portal service (tests/fixtures/portal_service.py) on a private
// session bus, and a control connection to drive its faults.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "linux/dbus/bus_connection.h"
#include "linux/portal/portal_state.h"
#include "support/test_processes.h"

namespace test_support {

struct PortalService {
    std::unique_ptr<ChildProcess> process;
    std::string unique_name;
    linux_backend::BusConnection::Ptr control;

    // A fault of the service's method `member` (see the service's usage).
    void set_fault(const std::string& member, const std::string& fault, int32_t value = 1) const;
    void clear_faults() const;
    template <class T>
    void set_property(const std::string& interface, const std::string& name, const T& value) const {
        control_call("SetProperty", interface, name, linux_backend::Variant<T>{value});
    }
    void remove_interface(const std::string& interface) const;
    // The streams Start shares: "NODE:WxH" or "NODE", comma-separated.
    void set_streams(const std::string& spec) const { control_call("SetStreams", spec); }
    // The device bits Start grants from now on.
    void set_granted_devices(uint32_t devices) const { control_call("SetGrantedDevices", devices); }
    // The restore token Start hands out; "" for none.
    void set_restore_token(const std::string& token) const { control_call("SetRestoreToken", token); }
    void emit_closed(const std::string& path) const;
    void emit_response(const std::string& path, uint32_t code) const;
    void emit_bad_response(const std::string& path) const;
    // Signals from a second bus client that does not own the portal's name:
    // a granting Response (streams as in set_streams, devices 3, `token`)
    // and a Closed.
    void forge_response(const std::string& path, const std::string& streams, const std::string& token) const;
    void forge_closed(const std::string& path) const;
    // Every call the service saw, oldest first.
    std::vector<nlohmann::json> calls() const;
    // The calls of one member.
    std::vector<nlohmann::json> calls_of(const std::string& member) const;

    template <class... In>
    void control_call(const char* member, const In&... in) const {
        auto r = control->call(linux_backend::MethodCall{unique_name, "/org/example/control", "org.example.PortalControl", member},
                               in...);
        if (!r) throw std::runtime_error(std::string("control call ") + member + " failed: " + r.error().description());
    }
};

// Starts the service on `address`; `extra` are its command-line options.
PortalService start_portal_service(const std::string& address, const std::vector<std::string>& extra = {});

// An opener that connects to `address` as if it were the session bus.
linux_backend::portal::SessionBusOpener bus_opener(const std::string& address);

}  // namespace test_support
