// Reading one frame's accessibility tree, or a sub-tree named by a ref,
// under node, depth and time limits.
#pragma once

#include <optional>
#include <string>

#include "linux/backend.h"
#include "linux/atspi/refs.h"
#include "linux/target_resolution.h"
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

ProviderResult<FrameTree> read_frame_tree(LinuxBackend& backend, const BusConnection::Ptr& conn,
                                          const ResolvedTarget& target, int64_t target_id,
                                          const ReadParams& params, const wire::ReadLimits& limits,
                                          bool foreground);

// The tree of a target that no longer exists: no nodes, nothing cut, and the
// filter notes that a read with `params` carries.
FrameTree empty_frame_tree(int64_t target_id, const ReadParams& params);

// The walk switches of a read of `target` on this backend.
WalkFlags walk_flags_for(const LinuxBackend& backend, const ResolvedTarget& target,
                         const ReadParams& params, bool foreground);

// Whether the target's window is hidden: minimized, off screen or covered by
// the windows above it.
bool window_covered(LinuxBackend& backend, uint32_t window);

}  // namespace linux_backend
