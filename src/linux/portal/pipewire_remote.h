// The PipeWire connection of a portal session: a descriptor from
// ScreenCast.OpenPipeWireRemote.
#pragma once

#include <string>
#include <string_view>

#include "wire/result.h"
#include "linux/dbus/bus_message.h"
#include "linux/portal/portal_connection.h"

namespace linux_backend::portal {

// A close-on-exec descriptor of our own, or the failure text.
wire::Result<OwnedFd> open_pipewire_remote(PortalConnection& connection,
                                           std::string_view session_handle);

}  // namespace linux_backend::portal
