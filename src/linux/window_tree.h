// Tree reads of a target window: resolution, the settling pass of a first
// read, and the walk.
#pragma once

#include "linux/walk.h"

namespace linux_backend {

// The tree of target `window`, or the reply text of its failure.
backend::Result<FrameTree, std::string> read_window_tree(LinuxBackend& backend, int64_t window,
                                                         const ReadParams& params,
                                                         const serve::ReadLimits& limits,
                                                         bool foreground);

}  // namespace linux_backend
