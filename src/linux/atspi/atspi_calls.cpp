// Object references, proxies and typed AT-SPI calls.
#include "linux/atspi/atspi_calls.h"

#include <cerrno>
#include <climits>

#include "wire/debug_quote.h"

namespace linux_backend {
namespace {

bool is_name_char(char c, bool allow_dash) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || (allow_dash && c == '-');
}

// A reply that arrived but does not have the catalogue's shape.
BusError bad_reply(std::string message) { return BusError::local(EBADMSG, std::move(message)); }

template <class T>
BusResult<T> from_decoded(wire::Result<T> d) {
    if (!d) return wire::err(bad_reply(std::move(d).error()));
    return std::move(d).value();
}

}  // namespace

std::string bus_name_problem(std::string_view name) {
    if (name.empty()) return "名字为空";
    if (name.size() > 255) return "名字超过 255 字节";
    bool unique = name[0] == ':';
    std::string_view rest = unique ? name.substr(1) : name;
    size_t elements = 0;
    size_t start = 0;
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && rest[i] != '.') {
            if (!is_name_char(rest[i], true)) return "含有不允许的字符";
            continue;
        }
        std::string_view element = rest.substr(start, i - start);
        if (element.empty()) return "含有空的元素";
        if (!unique && element[0] >= '0' && element[0] <= '9') return "元素以数字开头";
        ++elements;
        start = i + 1;
    }
    if (elements < 2) return "至少需要两个元素";
    return "";
}

bool is_valid_object_path(std::string_view path) {
    if (path.empty() || path[0] != '/') return false;
    if (path.size() == 1) return true;
    if (path.back() == '/') return false;
    char prev = '/';
    for (size_t i = 1; i < path.size(); ++i) {
        char c = path[i];
        if (c == '/') {
            if (prev == '/') return false;
        } else if (!is_name_char(c, false)) {
            return false;
        }
        prev = c;
    }
    return true;
}

RefOutcome object_ref_from_reply(std::string_view bus_name, std::string_view path) {
    if (path == kNullPath) return NoObject{};
    std::string problem = bus_name_problem(bus_name);
    if (!problem.empty()) {
        return BadRef{"对象引用 (" + wire::debug_quote(bus_name) + ", " +
                      std::string(path) + ") 的总线名不合法：" + problem};
    }
    if (bus_name[0] == ':') return ObjectRef{std::string(bus_name), std::string(path)};
    return NeedsOwner{std::string(bus_name), std::string(path)};
}

ProviderResult<Proxy> make_proxy(const BusConnection::Ptr& conn, const ObjectRef& object,
                                 std::string_view interface) {
    if (!bus_name_problem(object.bus_name).empty() || !is_valid_object_path(object.path)) {
        return wire::err(ProviderError::other("创建代理失败：总线名或对象路径不合法"));
    }
    return Proxy{conn, object.bus_name, object.path, interface};
}

wire::Result<Proxy> editable_text_proxy(const BusConnection::Ptr& c,
                                        const ObjectRef& o) {
    auto p = make_proxy(c, o, iface::kEditableText);
    if (!p) return wire::err(provider_error_text(std::move(p).error()));
    return std::move(p).value();
}

wire::Result<Proxy> text_proxy_with_text_error(const BusConnection::Ptr& c,
                                               const ObjectRef& o) {
    auto p = text_proxy(c, o);
    if (!p) return wire::err(provider_error_text(std::move(p).error()));
    return std::move(p).value();
}

ProviderResult<std::string> get_name_owner(const BusConnection::Ptr& conn, std::string_view name) {
    auto proxy = make_proxy(conn, ObjectRef{"org.freedesktop.DBus", "/org/freedesktop/DBus"},
                            iface::kDBus);
    if (!proxy) {
        return wire::err(ProviderError::other("创建总线守护进程代理失败：" + proxy.error().message));
    }
    return map_dbus_error(conn->call<std::string>(proxy->method("GetNameOwner"), std::string(name)),
                          "查询总线名的属主");
}

PendingCall send_get_children(const Proxy& p) { return p.conn->send(p.method("GetChildren")); }

BusResult<std::vector<std::tuple<std::string, ObjectPath>>> take_children(PendingCall& p) {
    return p.take<std::vector<std::tuple<std::string, ObjectPath>>>();
}

PendingCall send_get_role(const Proxy& p) { return p.conn->send(p.method("GetRole")); }

BusResult<Role> take_role(PendingCall& p) {
    auto n = p.take<uint32_t>();
    if (!n) return wire::err(std::move(n).error());
    return from_decoded(decode_role_index(*n));
}

PendingCall send_get_state(const Proxy& p) { return p.conn->send(p.method("GetState")); }

BusResult<StateSet> take_state(PendingCall& p) {
    auto words = p.take<std::vector<uint32_t>>();
    if (!words) return wire::err(std::move(words).error());
    return from_decoded(decode_state_set(*words));
}

PendingCall send_get_interfaces(const Proxy& p) { return p.conn->send(p.method("GetInterfaces")); }

BusResult<InterfaceSet> take_interfaces(PendingCall& p) {
    auto names = p.take<std::vector<std::string>>();
    if (!names) return wire::err(std::move(names).error());
    return from_decoded(decode_interface_set(*names));
}

PendingCall send_get_extents(const Proxy& p) {
    return p.conn->send(p.method("GetExtents"), encode_coord_type(CoordType::Screen));
}

BusResult<wire::ScreenRect> take_extents(PendingCall& p) {
    auto r = p.take<std::tuple<int32_t, int32_t, int32_t, int32_t>>();
    if (!r) return wire::err(std::move(r).error());
    auto [x, y, w, h] = *r;
    return wire::ScreenRect{x, y, w, h};
}

BusResult<InterfaceSet> get_interfaces(const Proxy& p) {
    PendingCall c = send_get_interfaces(p);
    return take_interfaces(c);
}

BusResult<std::string> get_name(const Proxy& p) { return p.send_get("Name").take_property<std::string>(); }

BusResult<Role> get_role(const Proxy& p) {
    PendingCall c = send_get_role(p);
    return take_role(c);
}

BusResult<StateSet> get_state(const Proxy& p) {
    PendingCall c = send_get_state(p);
    return take_state(c);
}

BusResult<std::pair<int32_t, int32_t>> get_selection(const Proxy& p, int32_t selection) {
    auto r = p.conn->call<Values<int32_t, int32_t>>(p.method("GetSelection"), selection);
    if (!r) return wire::err(std::move(r).error());
    return std::pair<int32_t, int32_t>{std::get<0>(r->items), std::get<1>(r->items)};
}

BusResult<int32_t> character_count(const Proxy& p) {
    return p.send_get("CharacterCount").take_property<int32_t>();
}

BusResult<int32_t> get_n_selections(const Proxy& p) {
    return p.conn->call<int32_t>(p.method("GetNSelections"));
}

BusResult<std::string> get_text(const Proxy& p, int32_t start, int32_t end) {
    return p.conn->call<std::string>(p.method("GetText"), start, end);
}

BusResult<wire::ScreenRect> get_extents(const Proxy& p) {
    PendingCall c = send_get_extents(p);
    return take_extents(c);
}

BusResult<uint32_t> get_layer(const Proxy& p) { return p.conn->call<uint32_t>(p.method("GetLayer")); }

BusResult<bool> select_child(const Proxy& p, int32_t child) {
    return p.conn->call<bool>(p.method("SelectChild"), child);
}

BusResult<bool> deselect_child(const Proxy& p, int32_t child) {
    return p.conn->call<bool>(p.method("DeselectChild"), child);
}

BusResult<bool> is_child_selected(const Proxy& p, int32_t child) {
    return p.conn->call<bool>(p.method("IsChildSelected"), child);
}

BusResult<bool> clear_selection(const Proxy& p) { return p.conn->call<bool>(p.method("ClearSelection")); }

BusResult<int32_t> n_selected_children(const Proxy& p) {
    return p.send_get("NSelectedChildren").take_property<int32_t>();
}

BusResult<bool> do_action(const Proxy& p, int32_t index) {
    return p.conn->call<bool>(p.method("DoAction"), index);
}

BusResult<bool> set_text_contents(const Proxy& p, const std::string& text) {
    return p.conn->call<bool>(p.method("SetTextContents"), text);
}

BusResult<bool> set_selection(const Proxy& p, int32_t selection, int32_t start, int32_t end) {
    return p.conn->call<bool>(p.method("SetSelection"), selection, start, end);
}

BusResult<bool> add_selection(const Proxy& p, int32_t start, int32_t end) {
    return p.conn->call<bool>(p.method("AddSelection"), start, end);
}

BusStatus set_current_value(const Proxy& p, double v) {
    return p.conn->set_property(p.destination, p.path, p.interface, "CurrentValue", v);
}

std::optional<wire::ScreenRect> valid_rect(const wire::ScreenRect& r) {
    if (r.x == INT32_MIN || r.y == INT32_MIN || r.width < 1 || r.height < 1) return std::nullopt;
    return r;
}

}  // namespace linux_backend
