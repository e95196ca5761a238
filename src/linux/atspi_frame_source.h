// The accessibility side of target resolution and the window list: registry
// applications, frames and the popup-frame parent check over one connection.
#pragma once

#include "linux/backend.h"
#include "linux/atspi/provider_error.h"
#include "linux/target_resolution.h"

namespace linux_backend {

FrameSource<ProviderError> atspi_frame_source(LinuxBackend& backend, BusConnection::Ptr conn);

// Whether the first child of `frame` names the frame as its parent.
ProviderResult<bool> first_child_names_frame(const BusConnection::Ptr& conn, const FrameRecord& frame);

}  // namespace linux_backend
