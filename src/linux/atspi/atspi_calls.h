// Talking to accessible objects: object references from replies, proxies,
// and typed wrappers of the AT-SPI calls the backend makes. Every call can be
// sent first and read later, so that independent reads travel together.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "linux/atspi/atspi_enums.h"
#include "linux/atspi/atspi_types.h"
#include "linux/dbus/bus_connection.h"
#include "linux/atspi/provider_error.h"

namespace linux_backend {

inline constexpr std::string_view kNullPath = "/org/a11y/atspi/null";
inline constexpr std::string_view kRegistryBusName = "org.a11y.atspi.Registry";
inline constexpr std::string_view kRegistryRootPath = "/org/a11y/atspi/accessible/root";

namespace iface {
inline constexpr std::string_view kAccessible = "org.a11y.atspi.Accessible";
inline constexpr std::string_view kAction = "org.a11y.atspi.Action";
inline constexpr std::string_view kComponent = "org.a11y.atspi.Component";
inline constexpr std::string_view kEditableText = "org.a11y.atspi.EditableText";
inline constexpr std::string_view kSelection = "org.a11y.atspi.Selection";
inline constexpr std::string_view kText = "org.a11y.atspi.Text";
inline constexpr std::string_view kValue = "org.a11y.atspi.Value";
inline constexpr std::string_view kDBus = "org.freedesktop.DBus";
}  // namespace iface

// What a (bus name, object path) pair of a reply names.
struct NoObject {};
struct NeedsOwner {
    std::string name;  // a well-known name
    std::string path;
};
struct BadRef {
    std::string message;
};
using RefOutcome = std::variant<NoObject, ObjectRef, NeedsOwner, BadRef>;

RefOutcome object_ref_from_reply(std::string_view bus_name, std::string_view path);

// Why `name` is not a valid bus name; empty when it is one.
std::string bus_name_problem(std::string_view name);
bool is_valid_object_path(std::string_view path);

// The unique name that owns `name` on the accessibility bus.
ProviderResult<std::string> get_name_owner(const BusConnection::Ptr& conn, std::string_view name);

// One interface of one object over a shared connection.
struct Proxy {
    BusConnection::Ptr conn;
    std::string destination;
    std::string path;
    std::string_view interface;

    MethodCall method(std::string_view member) const {
        return MethodCall{destination, path, interface, member};
    }
    PendingCall send_get(std::string_view property) const {
        return conn->send_get_property(destination, path, interface, property);
    }
};

ProviderResult<Proxy> make_proxy(const BusConnection::Ptr& conn, const ObjectRef& object,
                                 std::string_view interface);
inline ProviderResult<Proxy> accessible_proxy(const BusConnection::Ptr& c, const ObjectRef& o) {
    return make_proxy(c, o, iface::kAccessible);
}
inline ProviderResult<Proxy> text_proxy(const BusConnection::Ptr& c, const ObjectRef& o) {
    return make_proxy(c, o, iface::kText);
}
inline ProviderResult<Proxy> value_proxy(const BusConnection::Ptr& c, const ObjectRef& o) {
    return make_proxy(c, o, iface::kValue);
}
inline ProviderResult<Proxy> action_proxy(const BusConnection::Ptr& c, const ObjectRef& o) {
    return make_proxy(c, o, iface::kAction);
}
inline ProviderResult<Proxy> component_proxy(const BusConnection::Ptr& c, const ObjectRef& o) {
    return make_proxy(c, o, iface::kComponent);
}
inline ProviderResult<Proxy> selection_proxy(const BusConnection::Ptr& c, const ObjectRef& o) {
    return make_proxy(c, o, iface::kSelection);
}
// These two give the failure already rendered as reply text.
wire::Result<Proxy> editable_text_proxy(const BusConnection::Ptr& c,
                                        const ObjectRef& o);
wire::Result<Proxy> text_proxy_with_text_error(const BusConnection::Ptr& c,
                                               const ObjectRef& o);

// Typed calls: send_* sends, take_* reads and decodes the reply. A reply that
// does not decode fails the call like any other D-Bus failure.
PendingCall send_get_children(const Proxy& accessible);
BusResult<std::vector<std::tuple<std::string, ObjectPath>>> take_children(PendingCall& p);
PendingCall send_get_role(const Proxy& accessible);
BusResult<Role> take_role(PendingCall& p);
PendingCall send_get_state(const Proxy& accessible);
BusResult<StateSet> take_state(PendingCall& p);
PendingCall send_get_interfaces(const Proxy& accessible);
BusResult<InterfaceSet> take_interfaces(PendingCall& p);
PendingCall send_get_extents(const Proxy& component);
BusResult<wire::ScreenRect> take_extents(PendingCall& p);

BusResult<InterfaceSet> get_interfaces(const Proxy& accessible);
BusResult<std::string> get_name(const Proxy& accessible);
BusResult<Role> get_role(const Proxy& accessible);
BusResult<StateSet> get_state(const Proxy& accessible);
BusResult<std::pair<int32_t, int32_t>> get_selection(const Proxy& text, int32_t selection);
BusResult<int32_t> character_count(const Proxy& text);
BusResult<int32_t> get_n_selections(const Proxy& text);
BusResult<std::string> get_text(const Proxy& text, int32_t start, int32_t end);
BusResult<wire::ScreenRect> get_extents(const Proxy& component);
// The Component's layer; a popover or menu says kPopupLayer.
BusResult<uint32_t> get_layer(const Proxy& component);
inline constexpr uint32_t kPopupLayer = 5;
BusResult<bool> select_child(const Proxy& selection, int32_t child);
BusResult<bool> deselect_child(const Proxy& selection, int32_t child);
BusResult<bool> is_child_selected(const Proxy& selection, int32_t child);
BusResult<bool> clear_selection(const Proxy& selection);
BusResult<int32_t> n_selected_children(const Proxy& selection);
BusResult<bool> do_action(const Proxy& action, int32_t index);
BusResult<bool> set_text_contents(const Proxy& editable_text, const std::string& text);
BusResult<bool> set_selection(const Proxy& text, int32_t selection, int32_t start, int32_t end);
BusResult<bool> add_selection(const Proxy& text, int32_t start, int32_t end);
// Writes the Value interface's CurrentValue property.
BusStatus set_current_value(const Proxy& value, double v);

// The rect validity rule: extents are a rect only when neither coordinate is
// the "hidden" marker and both sides are at least 1.
std::optional<wire::ScreenRect> valid_rect(const wire::ScreenRect& extents);

}  // namespace linux_backend
