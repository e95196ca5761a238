// Reading X11 client windows: one record, or the window manager's client list.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "linux/x11/connection.h"
#include "linux/x11/window_record.h"
#include "wire/result.h"

namespace linux_backend::x11 {

// The record of one window; nothing when the window is gone or unreadable.
std::optional<WindowRecord> read_window(const X11State& x, xcb_window_t window);

// The records of several windows, read with their requests sent together;
// one entry per id, in order.
std::vector<std::optional<WindowRecord>> read_windows(const X11State& x,
                                                      std::span<const xcb_window_t> windows);

// The windows of _NET_CLIENT_LIST_STACKING, bottom-most first; windows that
// cannot be read are left out; an empty property is an empty list. Only
// without the property: "no_window_manager: 根窗口上没有 _NET_CLIENT_LIST_STACKING".
wire::Result<std::vector<WindowRecord>> list_client_windows(const X11State& x);

// The ids of _NET_CLIENT_LIST_STACKING, bottom-most first; empty when the
// list is. Without that property, those of _NET_CLIENT_LIST, or none when a
// running window manager that announces client lists has set neither; nothing
// when there is no window manager that keeps a list.
std::optional<std::vector<uint32_t>> client_list_ids(const X11State& x);

// Whether the window is on the window manager's client list; nothing when
// there is no client list.
std::optional<bool> is_client_listed(const X11State& x, xcb_window_t window);

// The text `list_client_windows` would fail with, found without reading the windows.
std::optional<std::string> client_list_failure(const X11State& x);

// The client windows, or none when there is no connection or no client list.
std::vector<WindowRecord> client_windows_or_empty(const X11State* x);

// The geometry of a record with the connection's screen number as generation.
wire::Result<WindowGeometry> window_geometry(const X11State& x, const WindowRecord& record);

// The frame rect of a window, or "target_lost: 读取窗口矩形失败".
wire::Result<wire::ScreenRect> window_frame_rect(const X11State& x, xcb_window_t window);

}  // namespace linux_backend::x11
