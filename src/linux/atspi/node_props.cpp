// Reading one accessible's facts, with independent calls sent together.
#include "linux/atspi/node_props.h"

#include <algorithm>
#include <cmath>

#include "linux/atspi/app_facts.h"
#include "linux/atspi/atspi_texts.h"

namespace linux_backend {
namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The value reads in their order, sent together.
struct ValueCalls {
    std::optional<Proxy> proxy;
    std::vector<PendingCall> calls;
};

constexpr std::pair<std::string_view, std::string_view> kValueProps[] = {
    {"CurrentValue", "读取当前值"},
    {"MinimumValue", "读取下界"},
    {"MaximumValue", "读取上界"},
    {"MinimumIncrement", "读取步长"},
};

ValueCalls send_value_range(const BusConnection::Ptr& conn, const ObjectRef& object) {
    ValueCalls v;
    auto proxy = value_proxy(conn, object);
    if (!proxy) return v;
    v.proxy = *proxy;
    for (auto [prop, context] : kValueProps) {
        (void)context;
        v.calls.push_back(proxy->send_get(prop));
    }
    return v;
}

ProviderResult<ValueRange> take_value_range(ValueCalls& v, const BusConnection::Ptr& conn,
                                            const ObjectRef& object) {
    if (!v.proxy) {
        auto proxy = value_proxy(conn, object);
        return wire::err(std::move(proxy).error());
    }
    double values[4];
    for (size_t i = 0; i < 4; ++i) {
        auto r = map_dbus_error(v.calls[i].take_property<double>(), kValueProps[i].second);
        if (!r) return wire::err(std::move(r).error());
        values[i] = *r;
    }
    return ValueRange{values[0], values[1], values[2], values[3]};
}

// Soft failures leave an optional fact absent; hard ones fail the read.
template <class T>
std::optional<ProviderError> soft(ProviderResult<T>& r) {
    if (r) return std::nullopt;
    if (r.error().is_fatal_to_optional()) return r.error();
    return std::nullopt;
}

ProviderResult<std::vector<ChildItem>> finish_children(const BusConnection::Ptr& conn,
                                                      PendingCall& call) {
    return take_child_items(conn, call);
}

}  // namespace

ProviderResult<ValueRange> read_value_range(const BusConnection::Ptr& conn, const ObjectRef& object) {
    ValueCalls v = send_value_range(conn, object);
    return take_value_range(v, conn, object);
}

ProviderResult<std::optional<std::string>> read_node_text(const Proxy& text) {
    auto count = map_dbus_error(character_count(text), texts::kStepCharacterCount);
    if (!count) return wire::err(std::move(count).error());
    if (*count < 0 || *count > 4096) return std::optional<std::string>{};
    auto t = map_dbus_error(get_text(text, 0, *count), texts::kStepGetText);
    if (!t) return wire::err(std::move(t).error());
    return std::optional<std::string>{std::move(*t)};
}

std::vector<PendingCall> send_action_name_calls(const Proxy& action, int32_t count) {
    // An application may report any count; more names than this are never
    // meaningful and would stall the read far past its budget.
    const int32_t n = std::min(count, kMaxActionNames);
    std::vector<PendingCall> calls;
    calls.reserve(static_cast<size_t>(std::max(n, 0)));
    for (int32_t i = 0; i < n; ++i) calls.push_back(action.conn->send(action.method("GetName"), i));
    return calls;
}

ProviderResult<std::vector<std::string>> read_action_names(const Proxy& action) {
    auto n = map_dbus_error(action.send_get("NActions").take_property<int32_t>(), "读取动作数");
    if (!n) return wire::err(std::move(n).error());
    std::vector<PendingCall> calls = send_action_name_calls(action, *n);
    std::vector<std::string> names;
    names.reserve(calls.size());
    for (PendingCall& c : calls) {
        auto name = map_dbus_error(c.take<std::string>(), "读取动作名");
        if (!name) return wire::err(std::move(name).error());
        names.push_back(std::move(*name));
    }
    return names;
}

namespace {

constexpr std::string_view kAccessibleProps[] = {"Name", "AccessibleId", "ChildCount"};

PendingCall send_get_all(const Proxy& p) {
    return p.conn->send(MethodCall{p.destination, p.path, kPropertiesInterface, "GetAll"}, std::string(p.interface));
}

const PropertyValue* typed_property(const PropertyMap& props, std::string_view name, std::string_view signature) {
    auto it = props.find(std::string(name));
    if (it == props.end() || it->second.signature != signature) return nullptr;
    return &it->second;
}

}  // namespace

// One node's read in flight, in phases: each phase's calls go out together,
// and the next phase's once their replies are in.
struct NodeReadOp {
    ObjectRef object;
    bool with_children = false;
    bool combined = false;        // the application answers combined reads
    bool combined_value = false;  // and those of a value range
    bool counted = false;         // its child counts are those of its lists
    std::optional<ProviderError> failure;
    NodeProps p;
    // Phase one: the mandatory reads and the child count, or the child list
    // when the application's counts are not trusted.
    std::optional<Proxy> accessible;
    std::optional<PendingCall> role, state, ifaces, name, id, all, count_call, children;
    std::optional<int32_t> child_count;
    // The count could not be read although the node could: its children
    // fail as its child list would have.
    std::optional<ProviderError> children_failure;
    // Phase two: reads that depend on the interfaces and the child count.
    bool want_value = false;
    bool want_text = false;
    std::optional<Proxy> component, action, text;
    std::optional<PendingCall> extents, nactions, count, value_all;
    ValueCalls value;
    bool no_children = false;
    // Phase three: reads that depend on counts. Results of phase two that
    // come after the action names in reading order wait here, so that the
    // failure reported is the one a read in that order meets first.
    std::vector<PendingCall> names;
    std::optional<ProviderResult<ValueRange>> range;
    std::optional<ProviderResult<int32_t>> char_count;
    std::optional<PendingCall> text_call;

    // How far the read has come: 0 to 3 after each phase's calls went
    // out, 4 when it is done and `result` holds what it gives.
    int stage = 0;
    uint64_t sent_at = 0;  // the NodeReads' send count when its pending calls went out
    std::optional<NodeRead> result;

    void fail(ProviderError e) {
        if (!failure) failure = std::move(e);
    }
    bool ok() const { return !failure; }
};

namespace {

void send_phase_one(const BusConnection::Ptr& conn, NodeReadOp& op) {
    auto accessible = accessible_proxy(conn, op.object);
    if (!accessible) return op.fail(std::move(accessible).error());
    op.accessible = *accessible;
    op.role.emplace(send_get_role(*accessible));
    op.state.emplace(send_get_state(*accessible));
    if (op.combined) {
        if (auto known = known_interfaces(conn, op.object)) {
            op.p.interfaces = *known;
        } else {
            op.ifaces.emplace(send_get_interfaces(*accessible));
        }
        // Name, stable identifier and child count in one call; a node with no
        // children then costs no child list.
        op.all.emplace(send_get_all(*accessible));
        return;
    }
    op.ifaces.emplace(send_get_interfaces(*accessible));
    op.name.emplace(accessible->send_get("Name"));
    op.id.emplace(accessible->send_get("AccessibleId"));
    if (!op.with_children) return;
    // The count alone costs the application nothing per child; the list
    // follows when it is short.
    if (op.counted) {
        op.count_call.emplace(accessible->send_get("ChildCount"));
    } else {
        op.children.emplace(send_get_children(*accessible));
    }
}

void take_name_and_id(NodeReadOp& op) {
    auto name = map_dbus_error(op.name->take_property<std::string>(), texts::kStepName);
    if (!name) return op.fail(std::move(name).error());
    op.p.name = std::move(*name);
    auto id = map_dbus_error(op.id->take_property<std::string>(), texts::kStepAccessibleId);
    if (auto e = soft(id)) return op.fail(std::move(*e));
    if (id) op.p.accessible_id = std::move(*id);
}

// The combined read of name, stable identifier and child count. What it does
// not answer as the single reads would is read singly, so the facts and the
// failure reported are those of the single reads.
void take_combined(const BusConnection::Ptr& conn, NodeReadOp& op) {
    auto all = op.all->take<PropertyMap>();
    PropertyMap props;
    if (all) {
        props = std::move(*all);
    } else {
        // The single read of the name would have met the same failure first.
        ProviderError e = provider_error_from_dbus(texts::kStepName, std::move(all).error());
        if (e.is_fatal_to_optional()) return op.fail(std::move(e));
        drop_combined_reads(conn, op.object.bus_name);
    }
    const PropertyValue* name = typed_property(props, kAccessibleProps[0], "s");
    const PropertyValue* id = typed_property(props, kAccessibleProps[1], "s");
    const PropertyValue* count = typed_property(props, kAccessibleProps[2], "i");
    if (name == nullptr) op.name.emplace(op.accessible->send_get("Name"));
    if (id == nullptr) op.id.emplace(op.accessible->send_get("AccessibleId"));
    if (name != nullptr) {
        op.p.name = name->text;
    } else {
        auto n = map_dbus_error(op.name->take_property<std::string>(), texts::kStepName);
        if (!n) return op.fail(std::move(n).error());
        op.p.name = std::move(*n);
    }
    if (id != nullptr) {
        op.p.accessible_id = id->text;
    } else {
        auto i = map_dbus_error(op.id->take_property<std::string>(), texts::kStepAccessibleId);
        if (auto e = soft(i)) return op.fail(std::move(*e));
        if (i) op.p.accessible_id = std::move(*i);
    }
    if (count != nullptr) op.child_count = count->integer;
}

// The child count read alone. A count that cannot be read leaves the list
// to be asked whole, unless the failure says that the list would fail too.
void take_child_count(NodeReadOp& op) {
    auto count = map_dbus_error(op.count_call->take_property<int32_t>(), texts::kStepChildren);
    if (count) {
        op.child_count = *count;
    } else if (count.error().is_fatal_to_optional()) {
        op.children_failure = std::move(count).error();
    }
}

void take_phase_one(const BusConnection::Ptr& conn, NodeReadOp& op) {
    if (!op.ok()) return;
    auto role = map_dbus_error(take_role(*op.role), "读取角色");
    if (!role) return op.fail(std::move(role).error());
    op.p.role = *role;
    auto state = map_dbus_error(take_state(*op.state), "读取状态");
    if (!state) return op.fail(std::move(state).error());
    op.p.state = *state;
    if (op.ifaces) {
        auto ifaces = map_dbus_error(take_interfaces(*op.ifaces), "读取接口");
        if (!ifaces) return op.fail(std::move(ifaces).error());
        op.p.interfaces = *ifaces;
        if (op.combined) remember_interfaces(conn, op.object, *ifaces);
    }
    if (op.all) return take_combined(conn, op);
    take_name_and_id(op);
    if (op.ok() && op.count_call) take_child_count(op);
}

// A long list is left to the caller, which asks for as much of it as it can
// use, and one such list at a time.
void send_children(NodeReadOp& op) {
    if (!op.with_children || op.children || op.children_failure) return;
    if (!op.child_count) {
        op.children.emplace(send_get_children(*op.accessible));
    } else if (*op.child_count <= 0) {
        op.no_children = true;
    } else if (*op.child_count <= kShortChildList) {
        op.children.emplace(send_get_children(*op.accessible));
    }
}

void send_phase_two(const BusConnection::Ptr& conn, NodeReadOp& op, WalkFlags flags) {
    if (!op.ok()) return;
    const NodeProps& p = op.p;
    op.want_value = p.interfaces.has(Interface::Value) &&
                    ((flags & kWalkIncludeState) != 0 || p.role == Role::ScrollBar);
    op.want_text = p.interfaces.has(Interface::Text) && (flags & kWalkIncludeValue) != 0;
    if (p.interfaces.has(Interface::Component)) {
        auto c = component_proxy(conn, op.object);
        if (!c) return op.fail(std::move(c).error());
        op.component = *c;
        op.extents.emplace(send_get_extents(*op.component));
    }
    if (p.interfaces.has(Interface::Action)) {
        auto a = action_proxy(conn, op.object);
        if (!a) return op.fail(std::move(a).error());
        op.action = *a;
        op.nactions.emplace(op.action->send_get("NActions"));
    }
    if (op.want_value) {
        if (op.combined_value) {
            if (auto v = value_proxy(conn, op.object)) op.value_all.emplace(send_get_all(*v));
        } else {
            op.value = send_value_range(conn, op.object);
        }
    }
    if (op.want_text) {
        auto t = text_proxy(conn, op.object);
        if (!t) return op.fail(std::move(t).error());
        op.text = *t;
        op.count.emplace(op.text->send_get("CharacterCount"));
    }
    send_children(op);
}

// The combined read of a value range, or the single reads where it does not
// answer as they would.
ProviderResult<ValueRange> take_value_all(const BusConnection::Ptr& conn, NodeReadOp& op) {
    if (!op.value_all) {
        ValueCalls v = send_value_range(conn, op.object);
        return take_value_range(v, conn, op.object);
    }
    auto all = op.value_all->take<PropertyMap>();
    if (!all) {
        ProviderError e = provider_error_from_dbus(kValueProps[0].second, std::move(all).error());
        if (e.is_fatal_to_optional()) return wire::err(std::move(e));
    } else {
        double values[4];
        size_t found = 0;
        for (size_t i = 0; i < 4; ++i) {
            const PropertyValue* v = typed_property(*all, kValueProps[i].first, "d");
            if (v == nullptr) break;
            values[i] = v->number;
            ++found;
        }
        if (found == 4) return ValueRange{values[0], values[1], values[2], values[3]};
    }
    ValueCalls v = send_value_range(conn, op.object);
    return take_value_range(v, conn, op.object);
}

// Takes the counts and sends what depends on them.
void take_phase_two(const BusConnection::Ptr& conn, NodeReadOp& op) {
    if (!op.ok()) return;
    if (op.extents) {
        auto extents = map_dbus_error(take_extents(*op.extents), "读取包围盒");
        if (auto e = soft(extents)) return op.fail(std::move(*e));
        if (extents) op.p.rect = valid_rect(*extents);
    }
    if (op.nactions) {
        auto n = map_dbus_error(op.nactions->take_property<int32_t>(), "读取动作数");
        if (auto e = soft(n)) return op.fail(std::move(*e));
        if (n) op.names = send_action_name_calls(*op.action, *n);
    }
    if (op.want_value) {
        op.range = op.combined_value ? take_value_all(conn, op) : take_value_range(op.value, conn, op.object);
    }
    if (op.count) {
        op.char_count = map_dbus_error(op.count->take_property<int32_t>(), texts::kStepCharacterCount);
        int32_t n = *op.char_count ? op.char_count->value() : -1;
        if (n >= 0 && n <= 4096) op.text_call.emplace(op.text->conn->send(op.text->method("GetText"), 0, n));
    }
}

void take_phase_three(NodeReadOp& op) {
    if (!op.ok()) return;
    if (!op.names.empty()) {
        std::vector<std::string> names;
        names.reserve(op.names.size());
        for (PendingCall& c : op.names) {
            auto one = map_dbus_error(c.take<std::string>(), "读取动作名");
            if (!one) {
                // The first failure decides for the whole list.
                if (one.error().is_fatal_to_optional()) return op.fail(std::move(one).error());
                names.clear();
                break;
            }
            names.push_back(std::move(*one));
        }
        op.p.action_names = std::move(names);
    }
    if (op.range) {
        if (auto e = soft(*op.range)) return op.fail(std::move(*e));
        if (*op.range) op.p.value_range = op.range->value();
    }
    if (op.char_count) {
        if (auto e = soft(*op.char_count)) return op.fail(std::move(*e));
    }
    if (op.text_call) {
        auto t = map_dbus_error(op.text_call->take<std::string>(), texts::kStepGetText);
        if (auto e = soft(t)) return op.fail(std::move(*e));
        if (t) op.p.text = std::move(*t);
    }
}

// Whether the phase that `stage` ended sent calls of its own.
bool sent_calls(const NodeReadOp& op, int stage) {
    if (stage == 1) {
        return op.extents || op.nactions || op.count || op.value_all || !op.value.calls.empty() ||
               ((op.combined || op.counted) && op.children);
    }
    if (stage == 2) return !op.names.empty() || op.text_call;
    return false;
}

NodeRead finish(const BusConnection::Ptr& conn, NodeReadOp& op) {
    NodeRead out;
    if (op.failure) {
        out.props = wire::err(std::move(*op.failure));
        return out;
    }
    out.props = std::move(op.p);
    out.child_count = op.child_count;
    if (op.children_failure) {
        out.children = wire::err(std::move(*op.children_failure));
    } else if (op.children) {
        out.children = finish_children(conn, *op.children);
    } else if (op.no_children) {
        out.children = std::vector<ChildItem>{};
    }
    return out;
}

}  // namespace

NodeReads::NodeReads(BusConnection::Ptr conn, WalkFlags flags) : conn_(std::move(conn)), flags_(flags) {}
NodeReads::~NodeReads() = default;
NodeReads::NodeReads(NodeReads&&) noexcept = default;
NodeReads& NodeReads::operator=(NodeReads&&) noexcept = default;

void NodeReads::add(const NodeRequest& node) {
    auto op = std::make_unique<NodeReadOp>();
    op->object = node.object;
    op->with_children = node.with_children;
    const AppFacts facts = app_facts(conn_, node.object.bus_name);
    op->combined = facts.combined_reads;
    op->combined_value = facts.combined_value_reads;
    op->counted = facts.child_counts && !facts.combined_reads;
    send_phase_one(conn_, *op);
    op->sent_at = ++sends_;
    // A node added twice is found by its latest read.
    by_key_[node.object.bus_name + node.object.path] = op.get();
    ++in_flight_;
    ops_.push_back(std::move(op));
}

// Takes the replies of the node's current phase and sends its next one. A
// node whose read has failed sends nothing more and lets go of its calls.
void NodeReads::advance(NodeReadOp& op) {
    switch (op.stage) {
    case 0:
        take_phase_one(conn_, op);
        send_phase_two(conn_, op, flags_);
        break;
    case 1:
        take_phase_two(conn_, op);
        break;
    case 2:
        take_phase_three(op);
        break;
    default:
        op.result = finish(conn_, op);
        op.stage = 4;
        --in_flight_;
        return;
    }
    ++op.stage;
    if (!op.ok()) {
        // Nothing of a failed read is waited for any more.
        NodeRead failed = finish(conn_, op);
        ObjectRef object = std::move(op.object);
        op = NodeReadOp{};
        op.object = std::move(object);
        op.result = std::move(failed);
        op.stage = 4;
        --in_flight_;
        return;
    }
    if (sent_calls(op, op.stage)) op.sent_at = ++sends_;
}

NodeRead NodeReads::take_front() { return take_op(*ops_.front()); }

NodeReadOp* NodeReads::find(const ObjectRef& object) const {
    key_.assign(object.bus_name);
    key_.append(object.path);
    auto it = by_key_.find(key_);
    return it == by_key_.end() ? nullptr : it->second;
}

NodeRead NodeReads::take(const ObjectRef& object) { return take_op(*find(object)); }

void NodeReads::drop(const ObjectRef& object) {
    NodeReadOp* op = find(object);
    if (op == nullptr) return;
    by_key_.erase(key_);
    if (op->stage < 4) --in_flight_;
    ops_.erase(std::find_if(ops_.begin(), ops_.end(), [&](const auto& o) { return o.get() == op; }));
}

const std::vector<ChildItem>* NodeReads::children_of(const ObjectRef& object) const {
    const NodeReadOp* op = find(object);
    if (op == nullptr || op->stage < 4) return nullptr;
    const NodeRead& r = *op->result;
    if (!r.props || !r.children || !*r.children) return nullptr;
    return &r.children->value();
}

NodeRead NodeReads::take_op(NodeReadOp& wanted) {
    while (wanted.stage < 4) {
        advance(wanted);
        if (wanted.stage >= 4) break;
        // The application answers in order: the calls of the other nodes
        // that went out before the wanted one's pending ones are answered
        // first, so taking them now costs no wait of its own, and their next
        // calls go out while the wanted one's are still being answered.
        // Calls that went out later are not waited for.
        for (const std::unique_ptr<NodeReadOp>& op : ops_) {
            if (op.get() != &wanted && op->stage < 4 && op->sent_at < wanted.sent_at) advance(*op);
        }
    }
    NodeRead out = std::move(*wanted.result);
    key_.assign(wanted.object.bus_name);
    key_.append(wanted.object.path);
    auto it = by_key_.find(key_);
    if (it != by_key_.end() && it->second == &wanted) by_key_.erase(it);
    ops_.erase(std::find_if(ops_.begin(), ops_.end(), [&](const auto& o) { return o.get() == &wanted; }));
    return out;
}

NodeRead read_node(const BusConnection::Ptr& conn, const ObjectRef& object, WalkFlags flags,
                   bool with_children) {
    NodeReads reads(conn, flags);
    reads.add(NodeRequest{object, with_children});
    return reads.take_front();
}

ProviderResult<NodeProps> read_node_props(const BusConnection::Ptr& conn, const ObjectRef& object,
                                          WalkFlags flags) {
    return read_node(conn, object, flags, false).props;
}

std::optional<ScrollBarInfo> scroll_bar_info(const NodeProps& p) {
    if (p.role != Role::ScrollBar || !p.value_range) return std::nullopt;
    bool vertical;
    if (p.state.has(State::Vertical)) {
        vertical = true;
    } else if (p.state.has(State::Horizontal)) {
        vertical = false;
    } else if (p.rect && p.rect->width != p.rect->height) {
        vertical = p.rect->width < p.rect->height;
    } else {
        return std::nullopt;
    }
    return ScrollBarInfo{vertical, *p.value_range};
}

std::optional<size_t> find_action_index(const std::vector<std::string>& names,
                                        std::initializer_list<std::string_view> candidates) {
    for (std::string_view candidate : candidates) {
        for (size_t i = 0; i < names.size(); ++i) {
            if (ascii_iequal(names[i], candidate)) return i;
        }
    }
    return std::nullopt;
}

DefaultAction default_action_kind(const NodeProps& p) {
    auto pick = [&](DefaultActionKind kind, std::initializer_list<std::string_view> candidates) {
        auto i = find_action_index(p.action_names, candidates);
        return i ? DefaultAction{kind, *i} : DefaultAction{};
    };
    if (p.role == Role::RadioButton || p.role == Role::RadioMenuItem) {
        return pick(DefaultActionKind::Select, {"toggle", "click", "press", "activate", "select"});
    }
    if (p.state.has(State::Expandable)) {
        return pick(DefaultActionKind::Expand,
                    {"expand or contract", "toggleexpand", "toggle expand", "activate", "click", "press"});
    }
    if (p.state.has(State::Checkable) || p.role == Role::CheckBox || p.role == Role::CheckMenuItem ||
        p.role == Role::ToggleButton) {
        return pick(DefaultActionKind::Toggle, {"toggle", "click", "press", "activate", "check", "uncheck"});
    }
    if (p.state.has(State::Selectable)) {
        for (size_t i = 0; i < p.action_names.size(); ++i) {
            if (p.action_names[i].empty()) return DefaultAction{DefaultActionKind::Select, i};
        }
    }
    return pick(DefaultActionKind::Invoke, {"click", "press", "activate", "jump"});
}

bool selectable_through_parent(const NodeProps& props, ParentFlags parent) {
    if ((parent & kParentSelectionContainer) == 0) return false;
    if (props.role == Role::RadioButton || props.role == Role::RadioMenuItem) return false;
    if (props.state.has(State::Selectable)) return true;
    return (parent & kParentManagesDescendants) != 0 || props.state.has(State::Transient);
}

bool expands_by_expander_click(const NodeProps& props, ParentFlags parent) {
    return props.state.has(State::Expandable) && default_action_kind(props).kind != DefaultActionKind::Expand &&
           (parent & kParentManagesDescendants) != 0 &&
           (props.role == Role::TableCell || props.role == Role::TreeItem) && props.rect.has_value();
}

}  // namespace linux_backend
