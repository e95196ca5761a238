// Tree reads of a target window: resolution, the settling pass of a first
// read, and the walk.
#pragma once

#include "linux/target_walk.h"
#include "wire/request.h"

namespace linux_backend {

// The tree of target `window`, or the reply text of its failure.
wire::Result<FrameTree> read_window_tree(LinuxBackend& backend, int64_t window,
                                         const ReadParams& params,
                                         const wire::ReadLimits& limits,
                                         bool foreground);

// The act's target read again after its action: the act's root and limits,
// values and states included.
wire::Result<FrameTree> reread_tree_after_act(LinuxBackend& backend, const wire::ActParams& params,
                                              bool foreground);

}  // namespace linux_backend
