// Telling the windows in which the desktop portal asks the user for consent
// (screen sharing, remote control, screenshots, other permissions) from the
// rest: the windows of a portal backend's process, and among them the file
// choosers, which serve an application rather than ask for a permission.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "linux/atspi/atspi_enums.h"

namespace linux_backend::consent {

// Every portal backend (xdg-desktop-portal-gnome, -gtk, -kde, -wlr, ...)
// is a program whose name starts so.
inline constexpr std::string_view kPortalBackendPrefix = "xdg-desktop-portal";

// The kernel keeps the first 15 bytes of a program's name as its "comm".
inline constexpr size_t kCommLength = 15;

// What /proc tells of a process: its "comm", the base name of its
// executable and of its first argument. Empty when unknown.
struct ProcessNames {
    std::string comm;
    std::string exe;
    std::string argv0;
};

// Whether a program or application name (a path is cut to its last part)
// is a portal backend's: it starts with the prefix, ASCII case ignored, as
// X11 class names are capitalised.
bool names_portal_backend(std::string_view name);

// Whether a "comm" is a portal backend's: the name, or the prefix cut to the
// kernel's 15 bytes.
bool comm_names_portal_backend(std::string_view comm);

// Whether any of the names is a portal backend's.
bool is_portal_backend(const ProcessNames& names);

// Reads the names of `pid` from /proc, one at a time, and stops at the first
// that is a portal backend's: its "comm" (which a script run through a link
// named like a portal backend also carries), then its executable, then its
// first argument. False for pid 0 and for a process that cannot be read.
bool process_is_portal_backend(uint32_t pid);

// The names of `pid` as /proc shows them now; empty fields where unreadable.
ProcessNames read_process_names(uint32_t pid);

// Whether one node of a portal backend's window marks it as a file chooser:
// the toolkit's own file-chooser role (GTK 3 gives it to the dialog and to
// its widget); GTK 4, which has no such role, names an unlabelled widget by
// its type (GtkFileChooserWidget) and lists the widget's own actions
// ("item.copy-location" and the like) on it.
bool marks_file_chooser(Role role, std::string_view name, std::span<const std::string> actions);

// Whether the roles of one node's children mark a file chooser: Qt has no
// file-chooser role, and KDE's dialog (KFileWidget) holds, side by side, the
// combo boxes of the file name and the filter and the split pane of places
// and files; no consent dialog has that shape.
bool children_mark_file_chooser(std::span<const Role> child_roles);

// How deep below a frame's root, and over how many nodes, the marks are
// looked for: GTK 3 marks the root itself, GTK 4.8 a node three levels
// down, KDE's the children of the root's first child.
inline constexpr uint32_t kChooserSearchDepth = 4;
inline constexpr uint32_t kChooserSearchNodes = 64;

}  // namespace linux_backend::consent
