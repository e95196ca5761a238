// Refs and their resolution.
#include "linux/atspi/refs.h"

#include <cstdio>

#include "linux/atspi/app_facts.h"
#include "linux/atspi/atspi_texts.h"
#include "linux/atspi/child_list.h"
#include "linux/atspi/node_entry.h"

namespace linux_backend {
namespace {

ProviderError stale(std::string text) { return ProviderError::coded(texts::ref_stale(text)); }

// 16 lower-case hexadecimal digits of FNV-1a 64 over `bytes`.
std::string fnv1a_hex(std::string_view bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

}  // namespace

std::string ref_check(const NodeProps& props) {
    std::string bytes(role_name(props.role));
    bytes += "\x1F\x1F";
    bytes += props.accessible_id;
    return fnv1a_hex(bytes);
}

bool made_afresh(const NodeProps& props, ParentFlags parent) {
    return props.state.has(State::Transient) ||
           (parent & (kParentManagesDescendants | kParentMakesObjectsAfresh)) != 0;
}

bool records_evidence(const NodeProps& props, ParentFlags parent) {
    return made_afresh(props, parent) || (parent & kParentSelectionContainer) != 0;
}

std::string ref_text(const std::vector<uint64_t>& path, std::string_view check, std::string_view key) {
    std::string out = "w";
    for (uint64_t i : path) {
        out += '.';
        out += std::to_string(i);
    }
    out += '@';
    out += check;
    out += '#';
    out += key;
    return out;
}

ProviderResult<ParsedRef> parse_ref(std::string_view ref) {
    auto bad = [&] { return wire::err(ProviderError::coded(texts::bad_ref(ref))); };
    size_t hash = ref.find('#');
    if (hash == std::string_view::npos) return bad();
    ParsedRef parsed;
    std::string_view key = ref.substr(hash + 1);
    std::string_view head = ref.substr(0, hash);
    size_t at = head.find('@');
    std::string_view path = head;
    if (at != std::string_view::npos) {
        path = head.substr(0, at);
        std::string_view check = head.substr(at + 1);
        if (check.empty()) return bad();
        parsed.check = std::string(check);
        size_t sep = check.find(kEvidenceSeparator);
        parsed.role_check = std::string(check.substr(0, sep));
        if (sep != std::string_view::npos) parsed.evidence = std::string(check.substr(sep + 1));
    }
    size_t start = 0;
    bool first = true;
    while (true) {
        size_t dot = path.find('.', start);
        std::string_view piece = path.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (first) {
            if (piece != "w") return bad();
            first = false;
        } else {
            if (!piece.empty() && piece[0] == '+') piece.remove_prefix(1);
            if (piece.empty()) return bad();
            uint64_t value = 0;
            for (char c : piece) {
                if (c < '0' || c > '9') return bad();
                uint64_t digit = static_cast<uint64_t>(c - '0');
                if (value > (UINT64_MAX - digit) / 10) return bad();
                value = value * 10 + digit;
            }
            parsed.path.push_back(value);
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (key.starts_with("~")) {
        parsed.weak = true;
        key.remove_prefix(1);
    }
    parsed.key = std::string(key);
    return parsed;
}

ParentFlags child_parent_flags(const NodeProps& p, ParentFlags own) {
    ParentFlags f = 0;
    bool selection = p.interfaces.has(Interface::Selection);
    if (selection && p.role != Role::Menu && (own & kParentComboBox) == 0) f |= kParentSelectionContainer;
    if (p.state.has(State::Multiselectable)) f |= kParentMultiselectable;
    if (selection && (own & kParentComboBox) != 0) f |= kParentSelectionUnderCombo;
    if (p.role == Role::ComboBox) f |= kParentComboBox;
    if (p.state.has(State::ManagesDescendants)) f |= kParentManagesDescendants;
    return f;
}

ProviderResult<ParentFlags> read_parent_context(const BusConnection::Ptr& conn, const ObjectRef& parent,
                                                const std::optional<ObjectRef>& grandparent) {
    auto proxy = accessible_proxy(conn, parent);
    if (!proxy) return wire::err(std::move(proxy).error());
    PendingCall role_call = send_get_role(*proxy);
    PendingCall state_call = send_get_state(*proxy);
    PendingCall ifaces_call = send_get_interfaces(*proxy);
    std::optional<Proxy> gp_proxy;
    std::optional<PendingCall> gp_role_call;
    if (grandparent) {
        auto g = accessible_proxy(conn, *grandparent);
        if (g) {
            gp_proxy = *g;
            gp_role_call.emplace(send_get_role(*gp_proxy));
        }
    }
    auto role = map_dbus_error(take_role(role_call), "读取父节点角色");
    if (!role) return wire::err(std::move(role).error());
    auto state = map_dbus_error(take_state(state_call), "读取父节点状态");
    if (!state) return wire::err(std::move(state).error());
    auto ifaces = map_dbus_error(take_interfaces(ifaces_call), "读取父节点接口");
    if (!ifaces) return wire::err(std::move(ifaces).error());
    bool grandparent_combo = false;
    if (grandparent) {
        if (!gp_proxy) return wire::err(accessible_proxy(conn, *grandparent).error());
        auto gp_role = map_dbus_error(take_role(*gp_role_call), "读取父节点的父节点角色");
        if (!gp_role) return wire::err(std::move(gp_role).error());
        grandparent_combo = *gp_role == Role::ComboBox;
    }
    NodeProps p;
    p.role = *role;
    p.state = *state;
    p.interfaces = *ifaces;
    return child_parent_flags(p, grandparent_combo ? kParentComboBox : 0);
}

ProviderResult<std::optional<wire::ScreenRect>> read_extents(const BusConnection::Ptr& conn,
                                                              const ObjectRef& object) {
    auto proxy = component_proxy(conn, object);
    if (!proxy) return wire::err(std::move(proxy).error());
    auto extents = map_dbus_error(get_extents(*proxy), "读取包围盒");
    if (!extents) {
        if (extents.error().is_fatal_to_optional()) return wire::err(std::move(extents).error());
        return std::optional<wire::ScreenRect>{};
    }
    return valid_rect(*extents);
}

namespace {

// The child at `index` of `parent`, with the number of the parent's own
// children (the extra roots follow them); no item when there is none.
struct PickedChild {
    std::optional<ChildItem> item;
    size_t real = 0;
};

ProviderResult<PickedChild> pick_child(const BusConnection::Ptr& conn, const ObjectRef& parent, uint64_t index,
                                       const std::vector<PopupFrame>& extra, bool at_root) {
    PickedChild picked;
    // A long list whose length the application tells is asked for the one
    // child only.
    auto told = told_child_count(conn, parent);
    if (!told) return wire::err(std::move(told).error());
    if (*told && **told > kShortChildList) {
        picked.real = static_cast<size_t>(**told);
        if (index < picked.real) {
            auto one = child_at(conn, parent, static_cast<int32_t>(index));
            if (!one) return wire::err(std::move(one).error());
            picked.item = std::move(*one);
        } else if (index - picked.real < extra.size()) {
            const PopupFrame& p = extra[index - picked.real];
            picked.item = ChildItem(ObjectRef{p.bus_name, p.path});
        }
        return picked;
    }
    auto items = at_root ? root_children(conn, parent, extra) : get_children(conn, parent);
    if (!items) return wire::err(std::move(items).error());
    picked.real = items->size() - extra.size();
    if (index < items->size()) picked.item = std::move((*items)[index]);
    return picked;
}

// A node's look: its host role and name.
ProviderResult<NodeLook> read_look(const BusConnection::Ptr& conn, const ObjectRef& object) {
    auto proxy = accessible_proxy(conn, object);
    if (!proxy) return wire::err(std::move(proxy).error());
    PendingCall role_call = send_get_role(*proxy);
    auto name = map_dbus_error(get_name(*proxy), texts::kStepName);
    auto role = map_dbus_error(take_role(role_call), "读取角色");
    if (!role) return wire::err(std::move(role).error());
    if (!name) return wire::err(std::move(name).error());
    return NodeLook{role_name(*role), std::move(*name)};
}

// The look of the sibling at `index` of the node's parent; none when the
// parent has no child there.
ProviderResult<std::optional<NodeLook>> read_sibling(const BusConnection::Ptr& conn, const ObjectRef& parent,
                                                     uint64_t index, const std::vector<PopupFrame>& popups,
                                                     bool at_root) {
    const std::vector<PopupFrame> none;
    auto picked = pick_child(conn, parent, index, at_root ? popups : none, at_root);
    if (!picked) return wire::err(std::move(picked).error());
    if (!picked->item || !*picked->item) return std::optional<NodeLook>{};
    auto look = read_look(conn, **picked->item);
    if (!look) return wire::err(std::move(look).error());
    return std::optional<NodeLook>(std::move(*look));
}

// The evidence of the object now at a ref's place, with the parts `parts`.
ProviderResult<RefEvidence> read_evidence(const BusConnection::Ptr& conn, const ResolvedNode& node,
                                          const std::vector<uint64_t>& path, EvidenceParts parts,
                                          const std::vector<PopupFrame>& popups) {
    RefEvidence e;
    e.name = node.props.name;
    if (parts.text) {
        e.text = node.props.text;
        if (!e.text && node.props.interfaces.has(Interface::Text)) {
            auto proxy = text_proxy(conn, node.object);
            if (!proxy) return wire::err(std::move(proxy).error());
            auto text = read_node_text(*proxy);
            if (!text) return wire::err(std::move(text).error());
            e.text = std::move(*text);
        }
        // A node with no text now cannot match one recorded with text.
        if (!e.text) e.text = std::string("\x1F");
    }
    auto parent = read_look(conn, *node.parent);
    if (!parent) return wire::err(std::move(parent).error());
    e.parent = std::move(*parent);
    if (parts.parent_key) e.parent_key = frame_key(*node.parent);
    const uint64_t index = path.back();
    const bool at_root = path.size() == 1;
    if (parts.previous) {
        if (index == 0) {
            e.previous = std::optional<NodeLook>{};
        } else {
            auto previous = read_sibling(conn, *node.parent, index - 1, popups, at_root);
            if (!previous) return wire::err(std::move(previous).error());
            e.previous = std::move(*previous);
        }
    }
    if (parts.next) {
        auto next = read_sibling(conn, *node.parent, index + 1, popups, at_root);
        if (!next) return wire::err(std::move(next).error());
        e.next = std::move(*next);
    }
    return e;
}

// When a ref may move to another object. Its object is the one the host
// read; another object at its place stands for it only when all of these
// hold, and otherwise the ref is stale:
// - the ref records evidence of the logical object, which a read gives only
//   where no sibling read had the node's role and name: a look-alike that
//   moves into the place passes every check below;
// - the object belongs to the same application and has the recorded role
//   and stable identifier;
// - its place is one whose objects are made afresh: the object is TRANSIENT,
//   its parent manages its descendants or was seen making them afresh, or
//   the place, asked again, gives yet another object (remembered for that
//   parent alone);
// - the place, asked again, does not give the same object back: an object
//   the parent keeps there (a spreadsheet's cursor cell, which keeps its old
//   text when rows move under it) is not made afresh, whatever its states;
// - the evidence read now equals the recorded one: the node's name and,
//   where the read had it, its text (a spreadsheet cell's name is only its
//   address); its parent's role and name, and the parent's object where the
//   parent keeps it (the sheet, the table); the role and name of the
//   siblings before and after it, as far as the read saw them; the one
//   after an expandable node is not recorded, since its own expansion
//   changes it.
bool ref_may_move(const BusConnection::Ptr& conn, const ResolvedNode& node, const ParsedRef& ref,
                  const std::optional<ObjectRef>& grandparent, const std::vector<PopupFrame>& popups) {
    if (ref.path.empty() || !node.parent || !ref.evidence) return false;
    const std::optional<EvidenceParts> parts = evidence_parts(*ref.evidence);
    if (!parts) return false;
    const std::string& app = node.object.bus_name;
    if (!ref.key.starts_with(app) || ref.key.compare(app.size(), 1, "/") != 0) return false;
    if (ref.role_check != ref_check(node.props)) return false;
    // The place is asked once more: a parent that hands back the same
    // object keeps it there, and a kept object's evidence proves nothing.
    const bool at_root = ref.path.size() == 1;
    const std::vector<PopupFrame> none;
    auto again = pick_child(conn, *node.parent, ref.path.back(), at_root ? popups : none, at_root);
    if (!again || !again->item || !*again->item || frame_key(**again->item) == frame_key(node.object)) {
        return false;
    }
    bool afresh = node.props.state.has(State::Transient) || makes_children_afresh(conn, *node.parent);
    if (!afresh) {
        auto parent_flags = read_parent_context(conn, *node.parent, grandparent);
        afresh = parent_flags && (*parent_flags & kParentManagesDescendants) != 0;
    }
    if (!afresh) {
        // Yet another object at the place, asked again. Popup frames, after
        // the real children, are whole frames.
        afresh = ref.path.back() < again->real;
        if (afresh) mark_children_afresh(conn, *node.parent);
    }
    if (!afresh) return false;
    auto now = read_evidence(conn, node, ref.path, *parts, popups);
    return now && evidence_text(*now) == *ref.evidence;
}

}  // namespace

ProviderResult<ResolvedNode> resolve_ref(const BusConnection::Ptr& conn, const ObjectRef& frame_root,
                                         const std::vector<PopupFrame>& popups, std::string_view ref,
                                         WalkFlags flags) {
    auto parsed = parse_ref(ref);
    if (!parsed) return wire::err(std::move(parsed).error());
    ResolvedNode node;
    node.object = frame_root;
    std::optional<ObjectRef> grandparent;
    for (size_t level = 0; level < parsed->path.size(); ++level) {
        uint64_t index = parsed->path[level];
        auto no_child = [&] {
            return stale("第 " + std::to_string(level) + " 层没有下标 " + std::to_string(index) + " 的子节点");
        };
        const std::vector<PopupFrame> none;
        const std::vector<PopupFrame>& extra = level == 0 ? popups : none;
        auto picked = pick_child(conn, node.object, index, extra, level == 0);
        if (!picked) return wire::err(std::move(picked).error());
        if (!picked->item) return wire::err(no_child());
        ChildItem& item = *picked->item;
        if (!item) return wire::err(std::move(item).error());
        if (index >= picked->real) {
            const PopupFrame& p = extra[index - picked->real];
            node.container_rect = wire::ScreenRect{p.x, p.y, p.width, p.height};
            node.container_applies = true;
        }
        grandparent = node.parent;
        node.parent = node.object;
        node.object = std::move(item).value();
    }
    auto props = read_node_props(conn, node.object, flags);
    if (!props) return wire::err(std::move(props).error());
    node.props = std::move(*props);
    std::string current_key = frame_key(node.object);
    if (parsed->weak ||
        (current_key != parsed->key && !ref_may_move(conn, node, *parsed, grandparent, popups))) {
        std::string recorded = parsed->weak ? "~" + parsed->key : parsed->key;
        return wire::err(stale("该位置当前是对象 " + current_key + "，ref 中记录的是 " + recorded +
                                  "，请重新观察"));
    }
    std::string check = ref_check(node.props);
    if (!parsed->check || parsed->role_check != check) {
        return wire::err(stale("对象 " + current_key + " 的角色或稳定标识已改变（核对串 " + check +
                                  "，ref 中记录的是 " + parsed->check.value_or("缺失") +
                                  "），该对象路径已分配给其他控件，请重新观察"));
    }
    node.path = parsed->path;
    if (!node.path.empty()) {
        auto flags_read = read_parent_context(conn, *node.parent, grandparent);
        if (!flags_read) return wire::err(std::move(flags_read).error());
        node.parent_flags = *flags_read;
        if (makes_children_afresh(conn, *node.parent)) node.parent_flags |= kParentMakesObjectsAfresh;
        if (node.parent_flags & kParentSelectionUnderCombo) {
            auto rect = read_extents(conn, *node.parent);
            if (!rect) return wire::err(std::move(rect).error());
            node.container_rect = *rect;
            node.container_applies = rect->has_value();
        }
    }
    return node;
}

}  // namespace linux_backend
