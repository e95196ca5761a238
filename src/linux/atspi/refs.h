// Refs: the text that names a node for the host, and their resolution back
// to live accessibles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "linux/atspi/node_props.h"

namespace linux_backend {

// 16 lower-case hexadecimal digits of FNV-1a 64 over the role name, two 0x1F
// bytes and the AccessibleId.
std::string ref_check(const NodeProps& props);

// "w", ".index" per step, "@" check, "#" key.
std::string ref_text(const std::vector<uint64_t>& path, std::string_view check, std::string_view key);

struct ParsedRef {
    std::vector<uint64_t> path;
    std::optional<std::string> check;
    std::string key;
    bool weak = false;  // the key began with "~"
};

// A parsed ref, or the Coded error "bad_ref: {ref}".
ProviderResult<ParsedRef> parse_ref(std::string_view ref);

struct ResolvedNode {
    ObjectRef object;
    NodeProps props;
    std::vector<uint64_t> path;
    std::optional<ObjectRef> parent;
    std::optional<wire::ScreenRect> container_rect;
    bool container_applies = false;
    ParentFlags parent_flags = 0;
};

ProviderResult<ResolvedNode> resolve_ref(const BusConnection::Ptr& conn, const ObjectRef& frame_root,
                                         const std::vector<PopupFrame>& popups, std::string_view ref,
                                         WalkFlags flags);

ProviderResult<ParentFlags> read_parent_context(const BusConnection::Ptr& conn, const ObjectRef& parent,
                                                const std::optional<ObjectRef>& grandparent);

ProviderResult<std::optional<wire::ScreenRect>> read_extents(const BusConnection::Ptr& conn,
                                                              const ObjectRef& object);

// The flags a node hands its children, from its own props and the flags it
// received.
ParentFlags child_parent_flags(const NodeProps& props, ParentFlags own);

}  // namespace linux_backend
