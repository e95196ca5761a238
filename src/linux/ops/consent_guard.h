// The one thing the host may never do through this backend: answer for the
// user a dialog in which the desktop portal asks for consent.
#pragma once

#include <optional>
#include <string>

#include "linux/atspi/atspi_types.h"
#include "linux/atspi/provider_error.h"
#include "linux/backend.h"
#include "linux/dbus/bus_connection.h"
#include "wire/request.h"

namespace linux_backend {

// The refusal of an act, before anything is sent: an act of any kind on a
// portal backend's window other than a file chooser, and, on the portal
// route, pointer and keyboard input while such a window shows (the
// compositor gives input to whatever is on top at the point). Nothing for
// every other act; then nothing but the checks was done, and the act goes
// its way (its own failures are the route's to report). Acts that their
// route refuses before the accessibility bus is used (a background kind
// without "ref", a foreground kind on a frame id outside Wayland) are left
// to it.
//
// The cost for a window of an ordinary application: on X11 one read of the
// window's properties and at most three small reads of /proc; for a frame id
// the registry's application list, /proc, and once per application and
// connection its name.
std::optional<std::string> refuse_consent_act(LinuxBackend& backend, const wire::ActParams& params);

// Whether an application is a portal backend's, learnt once per connection
// and application.
bool is_portal_backend_app(const BusConnection::Ptr& conn, const RegistryApp& app);

// Whether a window of a portal backend asks the user for consent: anything
// but a file chooser, and any window that cannot be searched.
bool is_consent_window(const BusConnection::Ptr& conn, const ObjectRef& window);

// Whether a portal backend's frame is a file chooser: its nodes near the
// root are searched for the marks of `consent::marks_file_chooser`.
ProviderResult<bool> shows_file_chooser(const BusConnection::Ptr& conn, const ObjectRef& frame);

}  // namespace linux_backend
