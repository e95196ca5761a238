// The "act" operation: routing, the per-kind rules of the background kinds,
// the toggle loop and the tree read after the action.
#include "linux/ops/act_dispatch.h"

#include <limits>
#include <thread>

#include "backend/poll_read.h"
#include "linux/ops/act_reread.h"
#include "linux/ops/action_rules.h"
#include "linux/atspi/toolkit_delay.h"
#include "linux/atspi/atspi_texts.h"
#include "linux/backend_texts.h"
#include "linux/atspi_frame_source.h"
#include "linux/atspi/background_calls.h"
#include "linux/ops/consent_guard.h"
#include "linux/ops/foreground_dispatch.h"
#include "linux/atspi/node_state.h"
#include "linux/window_tree.h"
#include "linux/x11/window_watch.h"
#include "wire/action_kinds.h"
#include "wire/wire_text.h"

namespace linux_backend {
namespace {

namespace action = wire::action;
using backend::ActionCallOutcome;
using wire::err;

// How long a press may take to turn a control, and how often it is looked at
// meanwhile.
constexpr std::chrono::milliseconds kToggleWaitLimit{1000};
constexpr std::chrono::milliseconds kToggleWaitStep{10};

// What every per-kind rule works on.
struct Target {
    const BusConnection::Ptr& conn;
    const ResolvedNode& node;
    const WindowWatch& watch;

    const NodeProps& props() const { return node.props; }
    DefaultAction default_action() const { return default_action_kind(node.props); }
};

BoxedCall selection_change(const Target& t, bool add) {
    if (!selectable_through_parent(t.props(), t.node.parent_flags)) return wire::err(texts::pattern_missing(texts::kNoParentSelection));
    if ((t.node.parent_flags & kParentMultiselectable) == 0 && !t.props().state.has(State::Multiselectable)) {
        return wire::err(std::string(texts::kSingleSelectionOnly));
    }
    auto target = prepare_selection_call(t.conn, t.node);
    if (!target) return wire::err(std::move(target).error());
    return select_child_call(std::move(target->selection), target->index, add);
}

BoxedCall select_text(const Target& t, const action::SelectText& a) {
    const NodeProps& p = t.props();
    if (!p.interfaces.has(Interface::Text) ||
        !(p.interfaces.has(Interface::EditableText) || p.state.has(State::SelectableText))) {
        return wire::err(std::string(texts::kSelectionUnsupported));
    }
    auto text = text_proxy(t.conn, t.node.object);
    if (!text) return wire::err(provider_error_text(std::move(text).error()));
    auto count = map_dbus_error(character_count(*text), texts::kStepCharacterCount);
    if (!count) return wire::err(provider_error_text(std::move(count).error()));
    const int32_t asked = text_selection_read_end(a.start, a.length, *count);
    auto content = map_dbus_error(get_text(*text, 0, asked), texts::kStepGetText);
    if (!content) return wire::err(provider_error_text(std::move(content).error()));
    auto offsets = text_selection_offsets(a.start, a.length, asked, *content);
    if (!offsets) return wire::err(std::move(offsets).error());
    auto [start, end] = *offsets;
    auto proxy = text_proxy_with_text_error(t.conn, t.node.object);
    if (!proxy) return wire::err(std::move(proxy).error());
    return select_text_call(std::move(*proxy), start, end);
}

BoxedCall scroll(const Target& t, const action::Scroll& a) {
    if (auto refusal = check_scroll(scroll_bar_info(t.props()), a.direction, a.step)) return wire::err(std::move(*refusal));
    auto range = read_value_range(t.conn, t.node.object);
    if (!range) return wire::err(provider_error_text(std::move(range).error()));
    auto next = scroll_line_value(*range, a.direction);
    if (!next) return wire::err(std::move(next).error());
    return prepare_set_value_call(t.conn, t.node.object, *next);
}

// The one call of every background kind but set_toggle, or its refusal.
struct BackgroundCall {
    const Target& t;

    BoxedCall operator()(const action::Invoke&) const {
        DefaultAction d = t.default_action();
        if (d.kind != DefaultActionKind::Invoke) return wire::err(texts::pattern_missing(texts::kNoDefaultAction));
        return prepare_do_action_call(t.conn, t.node.object, static_cast<int32_t>(d.index));
    }
    BoxedCall operator()(const action::SetValue& a) const {
        const NodeProps& p = t.props();
        if (!p.interfaces.has(Interface::EditableText)) return wire::err(texts::pattern_missing(texts::kNoEditableText));
        if (!p.state.has(State::Editable) || p.state.has(State::ReadOnly)) return wire::err(std::string(texts::kReadOnly));
        auto proxy = editable_text_proxy(t.conn, t.node.object);
        if (!proxy) return wire::err(std::move(proxy).error());
        return set_text_contents_call(std::move(*proxy), a.value);
    }
    BoxedCall operator()(const action::SetRangeValue& a) const {
        const NodeProps& p = t.props();
        if (!p.interfaces.has(Interface::Value)) return wire::err(texts::pattern_missing(texts::kNoValue));
        if (p.state.has(State::ReadOnly) || p.role == Role::ProgressBar || p.role == Role::LevelBar) {
            return wire::err(std::string(texts::kReadOnly));
        }
        auto range = read_value_range(t.conn, t.node.object);
        if (!range) return wire::err(provider_error_text(std::move(range).error()));
        if (auto refusal = check_range_value(a.value, *range)) return wire::err(std::move(*refusal));
        return prepare_set_value_call(t.conn, t.node.object, a.value);
    }
    BoxedCall operator()(const action::Select&) const {
        DefaultAction d = t.default_action();
        if (d.kind == DefaultActionKind::Select) {
            return prepare_do_action_call(t.conn, t.node.object, static_cast<int32_t>(d.index));
        }
        auto target = prepare_selection_call(t.conn, t.node);
        if (!target) return wire::err(std::move(target).error());
        return select_only_child_call(std::move(target->selection), target->index);
    }
    BoxedCall operator()(const action::AddToSelection&) const { return selection_change(t, true); }
    BoxedCall operator()(const action::RemoveFromSelection&) const { return selection_change(t, false); }
    BoxedCall operator()(const action::Expand&) const { return expand_or_collapse(true); }
    BoxedCall operator()(const action::Collapse&) const { return expand_or_collapse(false); }
    BoxedCall operator()(const action::Scroll& a) const { return scroll(t, a); }
    BoxedCall operator()(const action::ScrollIntoView&) const {
        return wire::err(std::string(texts::kScrollIntoViewUnsupported));
    }
    BoxedCall operator()(const action::RealizeItem&) const { return wire::err(std::string(texts::kRealizeItemUnsupported)); }
    BoxedCall operator()(const action::SelectText& a) const { return select_text(t, a); }
    // set_toggle has a loop of its own and the foreground kinds never come here.
    template <class Other>
    BoxedCall operator()(const Other&) const {
        return wire::err(std::string(wire::kNotImplemented));
    }

    BoxedCall expand_or_collapse(bool expand) const {
        DefaultAction d = t.default_action();
        if (d.kind != DefaultActionKind::Expand) return wire::err(texts::pattern_missing(texts::kNoExpandAction));
        bool expanded = t.props().state.has(State::Expanded);
        if (expand == expanded) return wire::err(texts::already_in_state(expanded ? "expanded" : "collapsed"));
        // The same action expands and collapses.
        return prepare_do_action_call(t.conn, t.node.object, static_cast<int32_t>(d.index));
    }
};

ActOutcome set_toggle(const Target& t, wire::ToggleState goal, std::chrono::milliseconds wait_limit) {
    DefaultAction d = t.default_action();
    if (d.kind != DefaultActionKind::Toggle) return NotDispatched{texts::pattern_missing(texts::kNoToggleAction)};
    auto read = [&t] { return read_check_state(t.conn, t.node.object); };
    return toggle_until(
        goal, read,
        [&t, &d]() -> wire::Result<ActionCallOutcome> {
            BoxedCall call = prepare_do_action_call(t.conn, t.node.object, static_cast<int32_t>(d.index));
            if (!call) return wire::err(std::move(call).error());
            return run_action_call(std::move(*call), t.watch);
        },
        [&read, wait_limit](wire::ToggleState before) {
            return backend::read_until<wire::Result<wire::ToggleState>>(
                read, [before](wire::ToggleState now) { return now != before; }, wait_limit, kToggleWaitStep);
        });
}

// How long an application may take to show the effect of a call it answered.
constexpr std::chrono::milliseconds kEffectWaitLimit{2000};
constexpr std::chrono::milliseconds kEffectWaitStep{20};

// The expansion a call was to bring about, read until the control shows
// it: an application may answer the call and leave the control as it was.
ActionCallOutcome confirm_expansion(const Target& t, bool expand, ActionCallOutcome ran,
                                    std::chrono::milliseconds limit) {
    if (ran.dispatch != wire::Dispatch::Submitted || !ran.returned) return ran;
    const uint64_t mask = uint64_t{1} << static_cast<unsigned>(State::Expanded);
    auto expanded = backend::read_until<TextResult>(
        [&t, mask] { return has_all_states(t.conn, t.node.object, mask); },
        [expand](bool now) { return now == expand; }, limit, kEffectWaitStep);
    if (expanded && *expanded == expand) return ran;
    ran.dispatch = wire::Dispatch::Unknown;
    ran.reason = texts::effect_unconfirmed(static_cast<uint64_t>(limit.count()), expand ? "expanded" : "collapsed");
    return ran;
}

// An item of a combo box's drop-down list is selected through the combo box:
// the list's own selection only moves a highlight that the combo box takes
// up when the user lets go of the pointer (Swing), shown or not. None when
// the item belongs to no combo box that offers a Selection.
std::optional<ActOutcome> select_combo_item(const Target& t, std::chrono::milliseconds limit) {
    if (!t.node.parent || t.node.path.empty() ||
        t.node.path.back() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        return std::nullopt;
    }
    auto combo = combo_box_of_item(t.conn, *t.node.parent);
    if (!combo) return NotDispatched{std::move(combo).error()};
    if (!*combo) return std::nullopt;
    auto accessible = accessible_proxy(t.conn, **combo);
    if (!accessible) return NotDispatched{provider_error_text(std::move(accessible).error())};
    auto interfaces = map_dbus_error(get_interfaces(*accessible), "读取接口");
    if (!interfaces) return NotDispatched{provider_error_text(std::move(interfaces).error())};
    if (!interfaces->has(Interface::Selection)) return std::nullopt;
    auto selection = selection_proxy(t.conn, **combo);
    if (!selection) return NotDispatched{provider_error_text(std::move(selection).error())};
    // A combo box holds one item: selecting one replaces the other, and
    // clearing first would show no item for a moment (Swing reports it).
    BoxedCall call = select_child_call(std::move(*selection), static_cast<int32_t>(t.node.path.back()), true);
    if (!call) return NotDispatched{std::move(call).error()};
    auto ran = run_action_call(std::move(*call), t.watch);
    if (!ran) return NotDispatched{std::move(ran).error()};
    if (ran->dispatch != wire::Dispatch::Submitted || !ran->returned) return std::move(*ran);
    // The combo box names the item it shows.
    const std::string& item = t.props().name;
    auto shown = backend::read_until<wire::Result<std::string>>(
        [&t, &combo] { return read_name(t.conn, **combo); }, [&item](const std::string& now) { return now == item; },
        limit, kEffectWaitStep);
    if (!shown || *shown != item) {
        ran->dispatch = wire::Dispatch::Unknown;
        ran->reason = texts::effect_unconfirmed(static_cast<uint64_t>(limit.count()), "selected");
    }
    return std::move(*ran);
}

// A cell that a table selects without moving its keyboard cursor there
// (LibreOffice Calc): the text typed next would go to the cursor's cell. When
// the table holds the focus, the cell is given it, which moves the cursor;
// the reply says so when the cursor stays where it was.
ActionCallOutcome move_cursor_to_selected_cell(const Target& t, ActionCallOutcome ran,
                                               std::chrono::milliseconds limit) {
    const NodeProps& p = t.props();
    if (ran.dispatch != wire::Dispatch::Submitted || !ran.returned || !t.node.parent ||
        (t.node.parent_flags & kParentManagesDescendants) == 0 || p.role != Role::TableCell ||
        !p.state.has(State::Focusable) || !p.interfaces.has(Interface::Component)) {
        return ran;
    }
    const uint64_t focused = uint64_t{1} << static_cast<unsigned>(State::Focused);
    auto table_focused = has_all_states(t.conn, *t.node.parent, focused);
    if (!table_focused || !*table_focused) return ran;
    auto read = [&t, focused] { return has_all_states(t.conn, t.node.object, focused); };
    auto now = read();
    if (now && *now) return ran;
    auto component = component_proxy(t.conn, t.node.object);
    if (component) {
        auto grabbed = run_action_call(grab_focus_call(std::move(*component)), t.watch);
        if (grabbed && grabbed->dispatch == wire::Dispatch::Submitted && grabbed->returned) {
            now = backend::read_until<TextResult>(read, [](bool f) { return f; }, limit, kEffectWaitStep);
            if (now && *now) return ran;
        }
    }
    ran.dispatch = wire::Dispatch::Unknown;
    ran.reason = std::string(texts::kCursorNotMoved);
    return ran;
}

// Whether the action goes through the control's Action interface.
bool acts_through_action(const wire::ActionSpec& a, DefaultAction d) {
    return std::holds_alternative<action::Invoke>(a) || std::holds_alternative<action::Expand>(a) ||
           std::holds_alternative<action::Collapse>(a) ||
           (std::holds_alternative<action::Select>(a) && d.kind == DefaultActionKind::Select);
}

wire::Result<ResolvedNode> resolve_control(LinuxBackend& backend, const BusConnection::Ptr& conn,
                                           const wire::ActParams& p, bool foreground,
                                           ResolvedTarget& target) {
    auto source = atspi_frame_source(backend, conn);
    auto resolved = resolve_target(backend, source, p.window);
    if (!resolved) return wire::err(provider_error_text(std::move(resolved).error()));
    target = std::move(*resolved);
    // Value ranges come with the state facts; the text is not needed.
    const WalkFlags flags = walk_flags_for(backend, target, ReadParams{std::nullopt, false, true}, foreground);
    auto node = resolve_ref(conn, target.frame, target.popups, *p.ref, flags);
    if (!node) return wire::err(provider_error_text(std::move(node).error()));
    return std::move(node).value();
}

// How far left of a row's extents its expander is clicked: inside the
// indentation column where Qt's tree view draws it (20 px by default).
constexpr int32_t kExpanderInset = 6;
// Clicks closer together than this may make one double click (toolkits take
// 400 ms by default), which a tree view does not take on its expander.
constexpr std::chrono::milliseconds kDoubleClickGap{600};

// Expands or collapses a row that offers no action for it by a click on its
// expander, then reads the row again until it shows the change. A foreground
// act: the request must allow foreground input.
ActResult expand_by_click(LinuxBackend& backend, const wire::ActParams& p, bool foreground,
                          const CancelCheck& cancelled, const Target& t, bool expand) {
    if (p.window < 0 && backend.is_wayland) return not_dispatched_outcome(texts::pattern_missing(texts::kNoExpandAction));
    if (!foreground) return not_dispatched_outcome(std::string(wire::kForegroundDisabled));
    const bool expanded = t.props().state.has(State::Expanded);
    if (expand == expanded) return not_dispatched_outcome(texts::already_in_state(expanded ? "expanded" : "collapsed"));
    const wire::ScreenRect& row = *t.props().rect;
    wire::ActParams click = p;
    click.action = action::Click{wire::MouseButton::Left, 1};
    click.ref.reset();
    click.point = wire::ScreenPoint{row.x - kExpanderInset, row.y + row.height / 2};
    if (backend.x11) {
        const auto since = std::chrono::steady_clock::now() - backend.x11->last_click_at;
        if (since < kDoubleClickGap) std::this_thread::sleep_for(kDoubleClickGap - since);
    }
    ActResult clicked = dispatch_foreground_action(backend, click, foreground, cancelled);
    auto* call = std::get_if<ActionCallOutcome>(&clicked.outcome);
    if (call == nullptr || call->dispatch != wire::Dispatch::Submitted) return clicked;
    // The row keeps its place when its own children come and go below it.
    const std::chrono::milliseconds limit = std::min(kEffectWaitLimit, transaction_timeout(backend));
    auto now = backend::read_until<wire::Result<bool>>(
        [&]() -> wire::Result<bool> {
            ResolvedTarget again;
            auto row_now = resolve_control(backend, t.conn, p, foreground, again);
            if (!row_now) return wire::err(std::move(row_now).error());
            return row_now->props.state.has(State::Expanded);
        },
        [expand](bool state) { return state == expand; }, limit, kEffectWaitStep);
    if (!now || *now != expand) {
        call->dispatch = wire::Dispatch::Unknown;
        call->reason = texts::effect_unconfirmed(static_cast<uint64_t>(limit.count()), expand ? "expanded" : "collapsed");
    }
    return clicked;
}

ActResult dispatch_background(LinuxBackend& backend, const wire::ActParams& p, bool foreground,
                              const CancelCheck& cancelled) {
    if (!p.ref) return not_dispatched_outcome(std::string(texts::kNeedsRef));
    auto conn = a11y_connection_for(backend, p.window);
    if (!conn) return not_dispatched_outcome(std::move(conn).error());
    ResolvedTarget target;
    auto node = resolve_control(backend, *conn, p, foreground, target);
    if (!node) return not_dispatched_outcome(std::move(node).error());
    const WindowWatch watch = watch_target_windows(backend.x11 ? &*backend.x11 : nullptr, target.window, target.pid);
    const Target t{*conn, *node, watch};

    const bool expand = std::holds_alternative<action::Expand>(p.action);
    if ((expand || std::holds_alternative<action::Collapse>(p.action)) &&
        expands_by_expander_click(node->props, node->parent_flags)) {
        return expand_by_click(backend, p, foreground, cancelled, t, expand);
    }

    ActOutcome outcome;
    RereadPlan plan;
    if (const auto* toggle = std::get_if<action::SetToggle>(&p.action)) {
        // Each press has waited for the control to turn: one read shows it.
        outcome = set_toggle(t, toggle->state, std::min(kToggleWaitLimit, transaction_timeout(backend)));
    } else if (auto combo = std::holds_alternative<action::Select>(p.action) &&
                                    t.default_action().kind != DefaultActionKind::Select
                                ? select_combo_item(t, std::min(kEffectWaitLimit, transaction_timeout(backend)))
                                : std::nullopt) {
        outcome = std::move(*combo);
    } else {
        BoxedCall call = std::visit(BackgroundCall{t}, p.action);
        if (!call) return not_dispatched_outcome(std::move(call).error());
        auto ran = run_action_call(std::move(*call), watch);
        if (!ran) return not_dispatched_outcome(std::move(ran).error());
        if (std::holds_alternative<action::Select>(p.action)) {
            *ran = move_cursor_to_selected_cell(t, std::move(*ran), std::min(kEffectWaitLimit, transaction_timeout(backend)));
        }
        if (expand || std::holds_alternative<action::Collapse>(p.action)) {
            *ran = confirm_expansion(t, expand, std::move(*ran), std::min(kEffectWaitLimit, transaction_timeout(backend)));
        }
        // Some toolkits carry an action out after its call has answered.
        if (ran->dispatch == wire::Dispatch::Submitted && acts_through_action(p.action, t.default_action())) {
            plan = action_reread_plan(app_effect_delay(*conn, node->object.bus_name));
        }
        outcome = std::move(*ran);
    }
    if (const auto* call = std::get_if<ActionCallOutcome>(&outcome); call != nullptr && !call->returned) {
        // An application inside a call of ours may serve nothing else until
        // it returns (GTK's bridge serves one call at a time): the next call
        // to it finds out briefly instead of waiting out a time-out.
        (*conn)->mark_not_answering(node->object.bus_name);
    }
    return with_observation(backend, p, foreground, std::move(outcome), plan);
}

}  // namespace

ActResult with_observation(LinuxBackend& backend, const wire::ActParams& p, bool foreground, ActOutcome outcome,
                           const RereadPlan& plan) {
    if (auto* refused = std::get_if<NotDispatched>(&outcome)) return not_dispatched_outcome(std::move(refused->reason));
    const auto& call = std::get<ActionCallOutcome>(outcome);
    // The application may still be inside a background call: leave its tree
    // alone. A foreground action has no call to be inside.
    if (!call.returned && !wire::is_foreground_kind(p.action)) {
        return ActResult{std::move(outcome), wire::err(std::string(texts::kTargetBlocked))};
    }
    auto tree = reread_after_act(backend, p, foreground, plan);
    return ActResult{std::move(outcome), std::move(tree)};
}

ActResult dispatch_action(LinuxBackend& backend, const wire::ActParams& params, bool foreground,
                          const CancelCheck& cancelled) {
    if (auto refusal = refuse_consent_act(backend, params)) return not_dispatched_outcome(std::move(*refusal));
    if (wire::is_foreground_kind(params.action)) return dispatch_foreground_action(backend, params, foreground, cancelled);
    return dispatch_background(backend, params, foreground, cancelled);
}

BoxedCall prepare_set_value_call(const BusConnection::Ptr& conn, const ObjectRef& control, double value) {
    auto proxy = value_proxy(conn, control);
    if (!proxy) return wire::err(provider_error_text(std::move(proxy).error()));
    return set_current_value_call(std::move(*proxy), value);
}

BoxedCall prepare_do_action_call(const BusConnection::Ptr& conn, const ObjectRef& control, int32_t index) {
    auto proxy = action_proxy(conn, control);
    if (!proxy) return wire::err(provider_error_text(std::move(proxy).error()));
    return do_action_call(std::move(*proxy), index);
}

wire::Result<SelectionTarget> prepare_selection_call(const BusConnection::Ptr& conn,
                                                     const ResolvedNode& node) {
    if (!selectable_through_parent(node.props, node.parent_flags) || !node.parent) return wire::err(texts::pattern_missing(texts::kNoParentSelection));
    auto proxy = selection_proxy(conn, *node.parent);
    if (!proxy) return wire::err(provider_error_text(std::move(proxy).error()));
    if (node.path.empty() || node.path.back() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        return wire::err(std::string(texts::kRootHasNoParent));
    }
    return SelectionTarget{std::move(*proxy), static_cast<int32_t>(node.path.back())};
}

}  // namespace linux_backend
