// The atoms the backend interns, in the order their requests are sent.
#pragma once

#include <xcb/xproto.h>

#include <array>
#include <string_view>

namespace linux_backend::x11 {

enum class AtomName : size_t {
    NetClientListStacking,
    NetWmName,
    NetWmPid,
    NetWmState,
    NetWmStateHidden,
    Utf8String,
    NetActiveWindow,
    NetWmStateMaximizedVert,
    NetWmStateMaximizedHorz,
    NetMoveresizeWindow,
    NetCloseWindow,
    NetWmAllowedActions,
    NetWmActionMinimize,
    NetWmActionMaximizeHorz,
    NetWmActionMaximizeVert,
    NetWmActionMove,
    NetWmActionResize,
    NetWmActionClose,
    WmChangeState,
    WmProtocols,
    NetWmPing,
    NetClientList,
    NetSupportingWmCheck,
    NetSupported,
    NetFrameExtents,
    GtkFrameExtents,
    WmClientLeader,
    NetWmWindowType,
    NetWmWindowTypePopupMenu,
    NetWmWindowTypeDropdownMenu,
    NetWmWindowTypeCombo,
    NetWmDesktop,
    NetCurrentDesktop,
    Count
};

inline constexpr std::array<std::string_view, static_cast<size_t>(AtomName::Count)> kAtomNames = {
    "_NET_CLIENT_LIST_STACKING",
    "_NET_WM_NAME",
    "_NET_WM_PID",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "UTF8_STRING",
    "_NET_ACTIVE_WINDOW",
    "_NET_WM_STATE_MAXIMIZED_VERT",
    "_NET_WM_STATE_MAXIMIZED_HORZ",
    "_NET_MOVERESIZE_WINDOW",
    "_NET_CLOSE_WINDOW",
    "_NET_WM_ALLOWED_ACTIONS",
    "_NET_WM_ACTION_MINIMIZE",
    "_NET_WM_ACTION_MAXIMIZE_HORZ",
    "_NET_WM_ACTION_MAXIMIZE_VERT",
    "_NET_WM_ACTION_MOVE",
    "_NET_WM_ACTION_RESIZE",
    "_NET_WM_ACTION_CLOSE",
    "WM_CHANGE_STATE",
    "WM_PROTOCOLS",
    "_NET_WM_PING",
    "_NET_CLIENT_LIST",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_SUPPORTED",
    "_NET_FRAME_EXTENTS",
    "_GTK_FRAME_EXTENTS",
    "WM_CLIENT_LEADER",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_DESKTOP",
    "_NET_CURRENT_DESKTOP",
};

struct X11Atoms {
    std::array<xcb_atom_t, static_cast<size_t>(AtomName::Count)> values{};
    xcb_atom_t operator[](AtomName name) const { return values[static_cast<size_t>(name)]; }
};

}  // namespace linux_backend::x11
