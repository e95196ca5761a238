// Node entries: what the host sees of one node, derived from its facts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "linux/node_props.h"
#include "serve/reply.h"

namespace linux_backend {

// The host's role vocabulary.
std::string role_name(Role role);

std::vector<serve::ActionInfo> background_actions(const NodeProps& props, ParentFlags parent);
serve::ActionInfo background_action(std::string_view name);
serve::ActionInfo foreground_action(std::string_view name);

// The entry of a node at `path` (empty for the frame root) with `key` (its
// bus name and object path run together). Depth and parent ref are the
// walk's to fill.
serve::NodeEntry build_node_entry(const NodeProps& props, ParentFlags parent,
                                  const std::vector<uint64_t>& path, std::string_view key,
                                  WalkFlags flags);

}  // namespace linux_backend
