// Node entries: what the host sees of one node, derived from its facts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "linux/atspi/node_props.h"
#include "wire/reply.h"

namespace linux_backend {

// The host's role vocabulary.
std::string role_name(Role role);

std::vector<wire::ActionInfo> background_actions(const NodeProps& props, ParentFlags parent);
wire::ActionInfo background_action(std::string_view name);
wire::ActionInfo foreground_action(std::string_view name);

// The entry of a node at `path` (empty for the frame root) with `key` (its
// bus name and object path run together). Depth, parent ref and the
// evidence its ref records are the walk's to fill.
wire::NodeEntry build_node_entry(const NodeProps& props, ParentFlags parent,
                                  const std::vector<uint64_t>& path, std::string_view key,
                                  WalkFlags flags);

}  // namespace linux_backend
