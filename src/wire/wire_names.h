// The wire names of operations and request enumerations, in their fixed
// order (the index of a name is its value). Action kinds are named in their
// own table (action_decode.cpp).
#pragma once

#include <array>
#include <string_view>

namespace wire::names {

inline constexpr std::array<std::string_view, 9> kOps = {
    "handshake", "bind_connection", "cancel", "list_windows", "read_tree",
    "act", "read_text", "capture_image", "wait"};

// How each operation's parameter record is named in messages.
inline constexpr std::array<std::string_view, 9> kOpStructs = {
    "struct variant Op::Handshake",   "struct variant Op::BindConnection",
    "struct variant Op::Cancel",      "struct variant Op::ListWindows",
    "struct variant Op::ReadTree",    "struct variant Op::Act",
    "struct variant Op::ReadText",    "struct variant Op::CaptureImage",
    "struct variant Op::Wait"};

inline constexpr std::array<std::string_view, 2> kDragKinds = {"ref", "offset"};

inline constexpr std::array<std::string_view, 5> kWaitUntil = {
    "enabled", "value", "gone", "appears", "window"};
inline constexpr std::array<std::string_view, 3> kToggleState = {"off", "on", "indeterminate"};
inline constexpr std::array<std::string_view, 4> kScrollDirection = {"up", "down", "left", "right"};
inline constexpr std::array<std::string_view, 2> kScrollStep = {"line", "page"};
inline constexpr std::array<std::string_view, 3> kMouseButton = {"left", "right", "middle"};
inline constexpr std::array<std::string_view, 4> kKeyModifier = {"ctrl", "alt", "shift", "meta"};
inline constexpr std::array<std::string_view, 3> kWindowState = {"normal", "minimized", "maximized"};

}  // namespace wire::names
