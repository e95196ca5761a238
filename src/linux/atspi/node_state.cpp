// Small targeted reads on a node or frame.
#include "linux/atspi/node_state.h"

#include <limits>

#include "linux/atspi/atspi_texts.h"

namespace linux_backend {
namespace {

wire::Result<StateSet> read_state(const BusConnection::Ptr& conn,
                                  const ObjectRef& object,
                                  std::string_view context) {
    auto proxy = accessible_proxy(conn, object);
    if (!proxy) return wire::err(provider_error_text(std::move(proxy).error()));
    auto state = map_dbus_error(get_state(*proxy), context);
    if (!state) return wire::err(provider_error_text(std::move(state).error()));
    return *state;
}

constexpr int kComboListDepth = 4;

wire::Result<Role> read_role(const BusConnection::Ptr& conn, const ObjectRef& object) {
    auto proxy = accessible_proxy(conn, object);
    if (!proxy) return wire::err(provider_error_text(std::move(proxy).error()));
    auto role = map_dbus_error(get_role(*proxy), "读取角色");
    if (!role) return wire::err(provider_error_text(std::move(role).error()));
    return *role;
}

// The object's parent; none at the top or for a reference that names none.
wire::Result<std::optional<ObjectRef>> read_parent(const BusConnection::Ptr& conn, const ObjectRef& object) {
    auto proxy = accessible_proxy(conn, object);
    if (!proxy) return wire::err(provider_error_text(std::move(proxy).error()));
    auto pair = map_dbus_error(proxy->send_get("Parent").take_property<std::tuple<std::string, ObjectPath>>(),
                               "读取父节点");
    if (!pair) return wire::err(provider_error_text(std::move(pair).error()));
    RefOutcome ref = object_ref_from_reply(std::get<0>(*pair), std::get<1>(*pair).value);
    if (auto* found = std::get_if<ObjectRef>(&ref)) return std::optional<ObjectRef>{std::move(*found)};
    if (auto* owned = std::get_if<NeedsOwner>(&ref)) {
        auto owner = get_name_owner(conn, owned->name);
        if (!owner) return wire::err(provider_error_text(std::move(owner).error()));
        return std::optional<ObjectRef>{ObjectRef{std::move(*owner), owned->path}};
    }
    return std::optional<ObjectRef>{};
}

}  // namespace

wire::Result<std::optional<ObjectRef>> combo_box_of_item(const BusConnection::Ptr& conn, const ObjectRef& parent) {
    auto role = read_role(conn, parent);
    if (!role) return wire::err(std::move(role).error());
    if (*role != Role::List && *role != Role::ListBox) return std::optional<ObjectRef>{};
    ObjectRef at = parent;
    for (int level = 0; level < kComboListDepth; ++level) {
        auto up = read_parent(conn, at);
        if (!up) return wire::err(std::move(up).error());
        if (!*up || **up == at) return std::optional<ObjectRef>{};
        at = std::move(**up);
        auto r = read_role(conn, at);
        if (!r) return wire::err(std::move(r).error());
        if (*r == Role::ComboBox) return std::optional<ObjectRef>{at};
    }
    return std::optional<ObjectRef>{};
}

wire::Result<std::string> read_name(const BusConnection::Ptr& conn, const ObjectRef& object) {
    auto proxy = accessible_proxy(conn, object);
    if (!proxy) return wire::err(provider_error_text(std::move(proxy).error()));
    auto name = map_dbus_error(get_name(*proxy), "读取名称");
    if (!name) return wire::err(provider_error_text(std::move(name).error()));
    return *name;
}

TextResult has_all_states(const BusConnection::Ptr& conn, const ObjectRef& object, uint64_t mask) {
    auto state = read_state(conn, object, "读取状态");
    if (!state) return wire::err(std::move(state).error());
    return (state->bits & mask) == mask;
}

std::function<TextResult()> is_active_check(BusConnection::Ptr conn, ObjectRef frame) {
    return [conn = std::move(conn), frame = std::move(frame)] {
        return has_all_states(conn, frame, state_bit(State::Active));
    };
}

TextResult is_focused(const BusConnection::Ptr& conn, const ObjectRef& node) {
    auto state = read_state(conn, node, "读取焦点状态");
    if (!state) return wire::err(std::move(state).error());
    return state->has(State::Focused);
}

wire::Result<wire::ToggleState> read_check_state(const BusConnection::Ptr& conn,
                                                 const ObjectRef& node) {
    auto state = read_state(conn, node, "读取复选状态");
    if (!state) return wire::err(std::move(state).error());
    if (state->has(State::Indeterminate)) return wire::ToggleState::Indeterminate;
    if (state->has(State::Checked)) return wire::ToggleState::On;
    return wire::ToggleState::Off;
}

wire::Result<wire::ScreenPoint> node_center(
    const std::optional<wire::ScreenRect>& rect) {
    if (!rect) return wire::err(std::string(texts::kNoBounds));
    // In 64 bits: x + width / 2 can pass the 32-bit range.
    int64_t x = int64_t{rect->x} + rect->width / 2;
    int64_t y = int64_t{rect->y} + rect->height / 2;
    constexpr int64_t lo = std::numeric_limits<int32_t>::min();
    constexpr int64_t hi = std::numeric_limits<int32_t>::max();
    if (x < lo || x > hi || y < lo || y > hi) return wire::err(std::string(texts::kNoBounds));
    return wire::ScreenPoint{static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

}  // namespace linux_backend
