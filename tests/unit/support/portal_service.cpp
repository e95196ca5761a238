// The test portal service and its control interface.
#include "support/portal_service.h"

#include <stdexcept>

namespace test_support {

using linux_backend::BusConnection;
using linux_backend::MethodCall;

void PortalService::set_fault(const std::string& member, const std::string& fault, int32_t value) const {
    control_call("SetFault", member, fault, value);
}

void PortalService::clear_faults() const { control_call("ClearFaults"); }

void PortalService::remove_interface(const std::string& interface) const { control_call("RemoveInterface", interface); }

void PortalService::emit_closed(const std::string& path) const {
    control_call("EmitClosed", linux_backend::ObjectPath{path});
}

void PortalService::emit_response(const std::string& path, uint32_t code) const {
    control_call("EmitResponse", linux_backend::ObjectPath{path}, code);
}

void PortalService::emit_bad_response(const std::string& path) const {
    control_call("EmitBadResponse", linux_backend::ObjectPath{path});
}

void PortalService::forge_response(const std::string& path, const std::string& streams,
                                   const std::string& token) const {
    control_call("ForgeResponse", linux_backend::ObjectPath{path}, streams, token);
}

void PortalService::forge_closed(const std::string& path) const {
    control_call("ForgeClosed", linux_backend::ObjectPath{path});
}

std::vector<nlohmann::json> PortalService::calls() const {
    auto r = control->call<std::vector<std::string>>(MethodCall{unique_name, "/org/example/control", "org.example.PortalControl", "Calls"});
    if (!r) throw std::runtime_error("Calls failed: " + r.error().description());
    std::vector<nlohmann::json> out;
    for (const std::string& line : *r) out.push_back(nlohmann::json::parse(line));
    return out;
}

std::vector<nlohmann::json> PortalService::calls_of(const std::string& member) const {
    std::vector<nlohmann::json> out;
    for (nlohmann::json& c : calls()) {
        if (c["member"] == member) out.push_back(std::move(c));
    }
    return out;
}

PortalService start_portal_service(const std::string& address, const std::vector<std::string>& extra) {
    FixtureService started = start_python_service("portal_service.py", address, extra);
    PortalService service;
    service.process = std::move(started.process);
    service.unique_name = std::move(started.unique_name);
    auto c = BusConnection::open_address(address, 5000);
    if (!c) throw std::runtime_error("control connection failed: " + c.error().description());
    service.control = *c;
    return service;
}

linux_backend::portal::SessionBusOpener bus_opener(const std::string& address) {
    return [address](uint32_t ms) { return BusConnection::open_address(address, ms); };
}

}  // namespace test_support
