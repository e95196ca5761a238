// Reading one frame's accessibility tree, or a sub-tree named by a ref,
// under node, depth and time limits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "linux/atspi/refs.h"
#include "wire/reply.h"
#include "wire/request.h"

namespace linux_backend {

struct ReadParams {
    std::optional<std::string> root;  // a ref, as the request gave it
    bool include_value = true;
    bool include_state = true;
};

// The result of one read; the tree observation's contents.
using FrameTree = wire::TreeObservation;

// Reads the tree of `frame`, its popup frames after the frame's own
// children, or the sub-tree that `params.root` names, with the walk switches
// the caller chose. The tree's `window_covered` tells only what the frame
// itself shows (a minimized frame read from its root); a caller that knows
// the frame's window decides it from the window instead.
ProviderResult<FrameTree> walk_frame_tree(const BusConnection::Ptr& conn, const ObjectRef& frame,
                                          const std::vector<PopupFrame>& popups, int64_t target_id,
                                          const ReadParams& params, const wire::ReadLimits& limits,
                                          WalkFlags flags);

// The tree of a target that no longer exists: no nodes, nothing cut, and the
// filter notes that a read with `params` carries.
FrameTree empty_frame_tree(int64_t target_id, const ReadParams& params);

}  // namespace linux_backend
