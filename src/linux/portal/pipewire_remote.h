// The PipeWire connection of a portal session: a descriptor from
// ScreenCast.OpenPipeWireRemote.
#pragma once

#include <string>
#include <string_view>

#include "backend/result.h"
#include "linux/bus_message.h"
#include "linux/portal/portal_connection.h"

namespace linux_backend::portal {

// A close-on-exec descriptor of our own, or the failure text.
backend::Result<OwnedFd, std::string> open_pipewire_remote(PortalConnection& connection,
                                                           std::string_view session_handle);

}  // namespace linux_backend::portal
