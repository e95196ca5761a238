// Refs: the text that names a node for the host, and their resolution back
// to live accessibles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "linux/atspi/node_props.h"
#include "linux/atspi/ref_evidence.h"

namespace linux_backend {

// 16 lower-case hexadecimal digits of FNV-1a 64 over the role name, two 0x1F
// bytes and the AccessibleId.
std::string ref_check(const NodeProps& props);

// Whether the node's application may hand out a new object for it at every
// query: the node is TRANSIENT, or its parent manages its descendants or was
// seen doing so.
bool made_afresh(const NodeProps& props, ParentFlags parent);

// Whether the node's ref records evidence of the logical object it names
// (after the check and "~"): a node made afresh, or an item of a selection
// container, whose toolkit may make it afresh without saying so.
inline constexpr char kEvidenceSeparator = '~';
bool records_evidence(const NodeProps& props, ParentFlags parent);

// "w", ".index" per step, "@" check, "#" key.
std::string ref_text(const std::vector<uint64_t>& path, std::string_view check, std::string_view key);

struct ParsedRef {
    std::vector<uint64_t> path;
    std::optional<std::string> check;       // as the ref gave it
    std::string role_check;                // its part before "~"
    std::optional<std::string> evidence;   // its part after "~"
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
