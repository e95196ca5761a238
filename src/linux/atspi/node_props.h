// The raw facts of one accessible and what is derived from them: value
// ranges, scroll bars, action names and the node's default action.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "linux/atspi/atspi_calls.h"
#include "linux/atspi/registry.h"

namespace linux_backend {

struct ValueRange {
    double current = 0;
    double minimum = 0;
    double maximum = 0;
    double increment = 0;
};

struct NodeProps {
    Role role = Role::Invalid;
    StateSet state;
    InterfaceSet interfaces;
    std::string name;
    std::string accessible_id;  // empty after a soft failure of its read
    std::optional<wire::ScreenRect> rect;
    std::vector<std::string> action_names;
    std::optional<ValueRange> value_range;
    std::optional<std::string> text;  // only when asked for and at most 4096 characters
};

struct ScrollBarInfo {
    bool vertical = false;
    ValueRange range;
};

enum class DefaultActionKind : uint8_t { None, Invoke, Toggle, Select, Expand };

struct DefaultAction {
    DefaultActionKind kind = DefaultActionKind::None;
    size_t index = 0;  // the AT-SPI action that decided it
};

// The switches of one tree read.
using WalkFlags = uint64_t;
inline constexpr WalkFlags kWalkIncludeValue = uint64_t{1} << 0;
inline constexpr WalkFlags kWalkIncludeState = uint64_t{1} << 8;
inline constexpr WalkFlags kWalkForeground = uint64_t{1} << 16;
inline constexpr WalkFlags kWalkPointer = uint64_t{1} << 24;
inline constexpr WalkFlags kWalkWindow = uint64_t{1} << 32;
inline constexpr WalkFlags kWalkRects = uint64_t{1} << 40;

// The selection context a node inherits from its parent.
using ParentFlags = uint32_t;
inline constexpr ParentFlags kParentSelectionContainer = 1u << 0;
inline constexpr ParentFlags kParentMultiselectable = 1u << 8;
inline constexpr ParentFlags kParentSelectionUnderCombo = 1u << 16;
inline constexpr ParentFlags kParentComboBox = 1u << 24;
// Not a selection fact: the parent manages its descendants, so its
// application may hand out a new object for each query of a child.
inline constexpr ParentFlags kParentManagesDescendants = 1u << 1;
// Nor this: the parent was seen handing out a new object for one place
// among its children.
inline constexpr ParentFlags kParentMakesObjectsAfresh = 1u << 2;

// The calls of one node's read that travel together. `children` is sent
// along when the caller will list the node's children anyway and the list
// is short or of unknown length; a longer list whose length the application
// told is left for the caller to ask as it needs it (`child_count`).
struct NodeRead {
    ProviderResult<NodeProps> props = wire::err(ProviderError::other(""));
    std::optional<ProviderResult<std::vector<ChildItem>>> children;
    std::optional<int32_t> child_count;
};

NodeRead read_node(const BusConnection::Ptr& conn, const ObjectRef& object, WalkFlags flags,
                   bool with_children);

struct NodeRequest {
    ObjectRef object;
    bool with_children = false;
};

// Child lists up to this long travel with their node's read; GTK answers
// them in microseconds. Longer ones may cost the application seconds.
inline constexpr int32_t kShortChildList = 64;

struct NodeReadOp;

// Several nodes read together and taken one at a time, in the order they
// were added. Each phase's calls of a node go out as soon as its own earlier
// replies are in; taking the first node waits only for calls that went out
// before its own, so a node is never held up by the nodes behind it. Each
// result is exactly what reading that node alone would give. Dropping the
// reads cancels whatever is still in flight.
class NodeReads {
public:
    NodeReads(BusConnection::Ptr conn, WalkFlags flags);
    ~NodeReads();
    NodeReads(NodeReads&&) noexcept;
    NodeReads& operator=(NodeReads&&) noexcept;

    void add(const NodeRequest& node);
    bool empty() const { return ops_.empty(); }
    size_t size() const { return ops_.size(); }
    // The reads not done yet: those with calls in flight or still to send.
    size_t in_flight() const { return in_flight_; }
    NodeRead take_front();
    // The same for the read of `object`, wherever it stands; the reads added
    // before it are taken care of as taking the first would.
    bool contains(const ObjectRef& object) const { return find(object) != nullptr; }
    NodeRead take(const ObjectRef& object);
    // Forgets the read of `object`, cancelling what it has in flight.
    void drop(const ObjectRef& object);
    // The child list that the read of `object` brought, once that read is
    // done; none while it is not, or when it failed or brought none.
    const std::vector<ChildItem>* children_of(const ObjectRef& object) const;

private:
    NodeReadOp* find(const ObjectRef& object) const;
    NodeRead take_op(NodeReadOp& wanted);
    void advance(NodeReadOp& op);

    BusConnection::Ptr conn_;
    WalkFlags flags_;
    uint64_t sends_ = 0;  // counts the phases sent, in sending order
    size_t in_flight_ = 0;
    std::deque<std::unique_ptr<NodeReadOp>> ops_;
    std::unordered_map<std::string, NodeReadOp*> by_key_;  // by bus name and path
    mutable std::string key_;  // the key looked up, kept to spare an allocation per lookup
};

ProviderResult<NodeProps> read_node_props(const BusConnection::Ptr& conn, const ObjectRef& object,
                                          WalkFlags flags);
ProviderResult<ValueRange> read_value_range(const BusConnection::Ptr& conn, const ObjectRef& object);
ProviderResult<std::optional<std::string>> read_node_text(const Proxy& text);
// At most this many action names are read of one node.
inline constexpr int32_t kMaxActionNames = 256;

ProviderResult<std::vector<std::string>> read_action_names(const Proxy& action);

std::optional<ScrollBarInfo> scroll_bar_info(const NodeProps& props);

// The first action index whose name equals a candidate under ASCII case
// folding; candidate order beats action order.
std::optional<size_t> find_action_index(const std::vector<std::string>& names,
                                        std::initializer_list<std::string_view> candidates);

DefaultAction default_action_kind(const NodeProps& props);

// Whether the parent's Selection selects the node (radio buttons select
// themselves). A child that its container makes afresh for each query (a
// Java table's cell, through the ATK wrapper) carries no SELECTABLE although
// selecting it through the container selects it (the cell's row).
bool selectable_through_parent(const NodeProps& props, ParentFlags parent);

// Whether a click on the node's expander, in the indentation just left of
// its extents, expands and collapses it: an expandable row of a view that
// manages its rows and offers no action for it (Qt's tree view).
bool expands_by_expander_click(const NodeProps& props, ParentFlags parent);

}  // namespace linux_backend
