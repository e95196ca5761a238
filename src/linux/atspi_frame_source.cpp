// The accessibility side of target resolution and the window list.
#include "linux/atspi_frame_source.h"

#include "linux/atspi/registry.h"

namespace linux_backend {

ProviderResult<bool> first_child_names_frame(const BusConnection::Ptr& conn, const FrameRecord& frame) {
    auto children = get_children(conn, frame.object);
    if (!children) return wire::err(std::move(children).error());
    if (children->empty()) return false;
    if (!children->front()) return wire::err(std::move(children->front()).error());
    const ObjectRef& child = *children->front();
    auto proxy = accessible_proxy(conn, child);
    if (!proxy) return wire::err(std::move(proxy).error());
    auto parent = map_dbus_error(
        proxy->send_get("Parent").take_property<std::tuple<std::string, ObjectPath>>(),
        "读取父对象");
    if (!parent) return wire::err(std::move(parent).error());
    auto& [bus_name, path] = *parent;
    RefOutcome outcome = object_ref_from_reply(bus_name, path.value);
    if (auto* ref = std::get_if<ObjectRef>(&outcome)) return object_ref_eq(*ref, frame.object);
    if (auto* needs = std::get_if<NeedsOwner>(&outcome)) {
        auto owner = get_name_owner(conn, needs->name);
        if (!owner) return false;
        return object_ref_eq(ObjectRef{*owner, needs->path}, frame.object);
    }
    return false;
}

FrameSource<ProviderError> atspi_frame_source(LinuxBackend& backend, BusConnection::Ptr conn) {
    FrameSource<ProviderError> source;
    source.registry_apps = [conn] { return list_registry_apps(conn); };
    source.frames = [conn](const std::vector<RegistryApp>& apps) { return list_frames(conn, apps); };
    source.first_child_names_frame = [conn](const FrameRecord& frame) {
        return first_child_names_frame(conn, frame);
    };
    source.disabled_hint = [&backend] { return a11y_disabled_hint(backend); };
    return source;
}

}  // namespace linux_backend
