// Small targeted reads on a node or frame, made just before or while acting.
// Every failure is already reply text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "linux/atspi/atspi_calls.h"
#include "wire/request.h"

namespace linux_backend {

using TextResult = wire::Result<bool>;

// Whether the object's state holds every bit of `mask` (0 holds always).
TextResult has_all_states(const BusConnection::Ptr& conn, const ObjectRef& object, uint64_t mask);

// The boxed check that a frame is still ACTIVE.
std::function<TextResult()> is_active_check(BusConnection::Ptr conn, ObjectRef frame);

// Whether the node has keyboard focus.
TextResult is_focused(const BusConnection::Ptr& conn, const ObjectRef& node);

// The combo box that a list item belongs to: the item's parent is a list
// and a combo box is at most four steps above that list (Swing wraps its
// drop-down list in panes and a popup menu). None otherwise.
wire::Result<std::optional<ObjectRef>> combo_box_of_item(const BusConnection::Ptr& conn, const ObjectRef& parent);

// The accessible name of an object.
wire::Result<std::string> read_name(const BusConnection::Ptr& conn, const ObjectRef& object);

// The node's toggle state: indeterminate before checked, else off.
wire::Result<wire::ToggleState> read_check_state(const BusConnection::Ptr& conn,
                                                 const ObjectRef& node);

// The centre of a node's rect; "no_bounds: 该控件没有可视位置" without one, or
// when the centre does not fit in 32 bits.
wire::Result<wire::ScreenPoint> node_center(
    const std::optional<wire::ScreenRect>& rect);

}  // namespace linux_backend
