// Whether a frame's own menu is open. A toolkit whose menus take the
// keyboard (GTK 3 on Wayland) clears its frame's ACTIVE state while one is
// up, though the user is still working in that window: keys and clicks go to
// the menu, which belongs to it.
#pragma once

#include "linux/atspi/atspi_calls.h"
#include "linux/atspi/node_state.h"

namespace linux_backend {

// A popup window of the frame's application that holds a menu and is
// ACTIVE (a context menu), or a menu title or item below the frame that is
// SHOWING and SELECTED (a menu bar's open menu). The search below the frame
// looks only at what is shown, leaves out content that holds no menus (text,
// tables, lists, documents) and stops after a few hundred nodes. A popup
// window counts only while the frame is its application's one window
// showing.
TextResult has_open_menu(const BusConnection::Ptr& conn, const ObjectRef& frame);

}  // namespace linux_backend
