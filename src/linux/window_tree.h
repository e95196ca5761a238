// Tree reads of a target window: resolution, the settling pass of a first
// read, and the walk.
#pragma once

#include "linux/walk.h"
#include "serve/request.h"

namespace linux_backend {

// The tree of target `window`, or the reply text of its failure.
backend::Result<FrameTree, std::string> read_window_tree(LinuxBackend& backend, int64_t window,
                                                         const ReadParams& params,
                                                         const serve::ReadLimits& limits,
                                                         bool foreground);

// The act's target read again after its action: the act's root and limits,
// values and states included.
backend::Result<FrameTree, std::string> reread_tree_after_act(LinuxBackend& backend, const serve::ActParams& params,
                                                              bool foreground);

}  // namespace linux_backend
