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

}  // namespace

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
