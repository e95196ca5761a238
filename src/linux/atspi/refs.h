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

// Whether the node's application may hand out a new object for it at every
// query: the node is TRANSIENT, or its parent manages its descendants.
bool made_afresh(const NodeProps& props, ParentFlags parent);

// The check a ref records: `ref_check`, and for a node made afresh "~" and
// the FNV-1a 64 of its name, so that a new object at the node's place can
// be told to stand for the same control.
inline constexpr char kNameCheckSeparator = '~';
std::string node_ref_check(const NodeProps& props, ParentFlags parent);

// "w", ".index" per step, "@" check, "#" key.
std::string ref_text(const std::vector<uint64_t>& path, std::string_view check, std::string_view key);

struct ParsedRef {
    std::vector<uint64_t> path;
    std::optional<std::string> check;       // as the ref gave it
    std::string role_check;                 // its part before "~"
    std::optional<std::string> name_check;  // its part after "~"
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
