// Tree reads of a resolved target: the walk's switches, which depend on the
// route this backend reaches the target by (X11 or the portal), and whether
// the target's window is hidden.
#pragma once

#include <cstdint>

#include "linux/atspi/walk.h"
#include "linux/backend.h"
#include "linux/target_resolution.h"
#include "wire/request.h"

namespace linux_backend {

// The tree of `target`, walked with the switches `walk_flags_for` gives.
ProviderResult<FrameTree> read_frame_tree(LinuxBackend& backend, const BusConnection::Ptr& conn,
                                          const ResolvedTarget& target, int64_t target_id,
                                          const ReadParams& params, const wire::ReadLimits& limits,
                                          bool foreground);

// The walk switches of a read of `target` on this backend.
WalkFlags walk_flags_for(const LinuxBackend& backend, const ResolvedTarget& target,
                         const ReadParams& params, bool foreground);

// Whether the target's window is hidden: minimized, off screen or covered by
// the windows above it.
bool window_covered(LinuxBackend& backend, uint32_t window);

}  // namespace linux_backend
