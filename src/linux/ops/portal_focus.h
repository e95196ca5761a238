// Where input through the portal lands: the compositor gives keys to the
// window with the keyboard focus and pointer steps to whatever is on top at
// the point, and tells the sender neither. These are the portal route's
// foreground rules, in one place; they are checked before the act and again
// before every key press and every pointer step:
//   - no consent dialog of the desktop portal shows (it takes the keyboard
//     and lies on top; its answer is the user's alone);
//   - the target frame is ACTIVE, or one of the target window's own menus is
//     open while no other frame is ACTIVE (another application's, another
//     window of the same application, a dialog).
// A change of focus shows in the accessibility tree some milliseconds after
// the compositor made it, so the steps are paced: each check comes at least
// that long after the step before it, and at most one step can go out after
// the focus moved.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "linux/atspi/atspi_types.h"
#include "linux/backend.h"
#include "linux/dbus/bus_connection.h"

namespace linux_backend {

// The pause before the check of a step while the target frame is ACTIVE:
// measured on GNOME 43, the frame's ACTIVE state follows the compositor's
// focus change by up to about 30 ms (the application is idle between paced
// keys); this leaves a margin of more than half again.
inline constexpr std::chrono::milliseconds kActivePace{50};
// The pause while only the target's open menu speaks for it: its frame is
// not ACTIVE then, and the first sign of a window that took the keyboard is
// that window's own frame in the tree, which may come up to 140 ms after the
// compositor moved the focus.
inline constexpr std::chrono::milliseconds kMenuPace{200};

class PortalFocus {
public:
    PortalFocus(BusConnection::Ptr conn, ObjectRef frame) : conn_(std::move(conn)), frame_(std::move(frame)) {}

    // Whether a step may go to the target now: none, or why not. Waits first
    // until the pace after the previous check has passed.
    std::optional<std::string> before_step();

    // The same rules without waiting: the check before the act.
    std::optional<std::string> check();

private:
    BusConnection::Ptr conn_;
    ObjectRef frame_;
    // What each window of a portal backend was found to be, by frame key: a
    // window is searched once per act.
    std::unordered_map<std::string, bool> consent_;
    // Applications that did not answer: asked once per act, so that a slow
    // one costs one time-out rather than one per key.
    std::unordered_set<std::string> silent_;
    std::optional<std::chrono::steady_clock::time_point> last_;
    std::chrono::milliseconds pace_{kActivePace};
};

}  // namespace linux_backend
