// Dispatching a foreground action: its route (X11 or portal), then the executor.
#include "linux/ops/foreground_dispatch.h"

#include <chrono>
#include <limits>

#include "backend/rect_cover.h"
#include <thread>

#include "linux/backend_texts.h"
#include "linux/atspi_frame_source.h"
#include "linux/frame_coords.h"
#include "linux/frame_window.h"
#include "linux/atspi/node_state.h"
#include "linux/atspi/toolkit_delay.h"
#include "linux/portal/portal_capture.h"
#include "linux/portal/portal_input.h"
#include "linux/target_walk.h"
#include "linux/x11/popup_windows.h"
#include "linux/x11/window_records.h"
#include "linux/x11/wm/window_actions.h"
#include "linux/x11/wm/wm_primitives.h"
#include "linux/x11/wm/x11_executor.h"
#include "wire/action_kinds.h"
#include "backend/key_names.h"
#include "linux/ops/portal_focus.h"
#include "linux/atspi/atspi_texts.h"
#include "linux/portal/consent.h"

namespace linux_backend {
namespace {

namespace action = wire::action;
using x11::LandingPlan;

using wire::is_keyboard_kind;
using wire::is_pointer_kind;

// Nothing else looks a window up for a window action without a ref; one that
// has gone would otherwise be reported closed, or asked in vain.
std::optional<std::string> require_client_window(const x11::X11State& x, xcb_window_t window) {
    const std::optional<bool> listed = x11::is_client_listed(x, window);
    if (!listed) return std::string(texts::kNoWindowManager);
    if (!*listed) return texts::window_gone(window);
    return std::nullopt;
}

// The window kinds that change the window itself act on the frame's root
// only; activating may name any control of the window.
bool needs_root_node(const wire::ActionSpec& a) {
    return wire::is_window_kind(a) && !std::holds_alternative<action::Activate>(a);
}

const wire::DragTarget* drag_target(const wire::ActionSpec& a) {
    const auto* d = std::get_if<action::Drag>(&a);
    return d != nullptr ? &d->to : nullptr;
}

// An offset that carries the end beyond the 32-bit range is held at its
// edge (and then refused as outside the window) rather than wrapped round.
int32_t offset_point(int32_t from, int32_t by) {
    const int64_t sum = int64_t{from} + by;
    return static_cast<int32_t>(
        std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The popup window showing a control found in a popup frame: the topmost
// popup window that contains the popup frame's rectangle entirely, grown by
// `slack` on each side (a rect scaled up from logical pixels).
std::optional<x11::PopupWindow> popup_window_for(const std::vector<x11::PopupWindow>& popups,
                                                 const wire::ScreenRect& frame, int32_t slack = 0) {
    for (auto it = popups.rbegin(); it != popups.rend(); ++it) {
        const wire::ScreenRect grown{it->x - slack, it->y - slack, it->width + 2 * slack, it->height + 2 * slack};
        auto overlap = backend::intersect_rect(grown, frame);
        if (overlap && frame.x >= grown.x && frame.y >= grown.y && overlap->width == frame.width &&
            overlap->height == frame.height) {
            return *it;
        }
    }
    return std::nullopt;
}

// How far a popup window may reach beyond the list it shows: its border.
constexpr int32_t kPopupBorder = 8;

// The popup window that a list fills, within its border: a drop-down whose
// accessible stays under its combo box in the main window's tree (Qt, Swing)
// while the toolkit shows it in a popup window of its own. A popup that only
// covers part of the window's controls fills none of their containers.
std::optional<x11::PopupWindow> popup_filled_by(const std::vector<x11::PopupWindow>& popups,
                                                const wire::ScreenRect& list) {
    for (auto it = popups.rbegin(); it != popups.rend(); ++it) {
        const int64_t left = list.x - int64_t{it->x};
        const int64_t top = list.y - int64_t{it->y};
        const int64_t right = int64_t{it->x} + it->width - (int64_t{list.x} + list.width);
        const int64_t bottom = int64_t{it->y} + it->height - (int64_t{list.y} + list.height);
        auto within = [](int64_t d) { return d >= 0 && d <= kPopupBorder; };
        if (list.width > 0 && list.height > 0 && within(left) && within(top) && within(right) && within(bottom)) {
            return *it;
        }
    }
    return std::nullopt;
}

wire::ScreenRect popup_rect(const x11::PopupWindow& p) { return wire::ScreenRect{p.x, p.y, p.width, p.height}; }

// The popup window that shows a control, if any: the one that holds its
// popup frame, or the one its list fills. In the second case the point moves
// to the middle of what the list shows of the control (a Qt item reaches
// past its list's right edge), and a control scrolled out of the list has no
// point to land on.
wire::Result<std::optional<x11::PopupWindow>> popup_of_node(const BusConnection::Ptr& conn, const x11::X11State& x,
                                                            xcb_window_t window, const ResolvedNode& node,
                                                            const std::optional<wire::ScreenRect>& container,
                                                            int32_t slack, bool screen_rects, LandingPlan& plan) {
    const std::vector<x11::PopupWindow> popups = x11::list_popup_windows(x, window);
    if (popups.empty()) return std::optional<x11::PopupWindow>{};
    if (container) return popup_window_for(popups, *container, slack);
    if (!screen_rects || !node.parent || !node.props.rect) return std::optional<x11::PopupWindow>{};
    auto list = read_extents(conn, *node.parent);
    if (!list) return wire::err(provider_error_text(std::move(list).error()));
    if (!*list) return std::optional<x11::PopupWindow>{};
    std::optional<x11::PopupWindow> popup = popup_filled_by(popups, **list);
    if (!popup) return popup;
    const auto shown = backend::intersect_rect(*node.props.rect, **list);
    if (!shown || shown->width <= 0 || shown->height <= 0) return wire::err(std::string(texts::kNoBounds));
    auto centre = node_center(*shown);
    if (!centre) return wire::err(std::move(centre).error());
    plan.x = centre->x;
    plan.y = centre->y;
    return popup;
}

// A resolved node's extents on the screen, and the client surface it lies
// in when that is not the target window itself.
struct PlacedNode {
    std::optional<wire::ScreenRect> rect;
    std::optional<uint32_t> surface;
};

ProviderResult<PlacedNode> on_screen(const BusConnection::Ptr& conn, const ResolvedTarget& target,
                                     const ResolvedNode& node, std::span<const ClientSurface> surfaces,
                                     const CornerSource& corner) {
    if ((!target.relative_origin && !corner) || !node.props.rect) return PlacedNode{node.props.rect, std::nullopt};
    auto origin = node_origin(conn, target, node, surfaces, corner);
    if (!origin) return wire::err(std::move(origin).error());
    return PlacedNode{placed_rect(*node.props.rect, *origin), origin->surface};
}

ActResult refused(std::string text) { return not_dispatched_outcome(std::move(text)); }

// How long the first pointer action of a portal session waits after the
// warm-up motion, so that the compositor has placed the pointer first.
constexpr std::chrono::milliseconds kPointerWarmup{400};
// The limit of each frame pulled to measure a stream on the input route.
constexpr std::chrono::milliseconds kStreamFrameLimit{2000};
// How long a minimized window may take to come back before input for it.
constexpr std::chrono::milliseconds kRestoreLimit{3000};

ActOutcome portal_action(const wire::ActParams& p, const portal::PortalStream& stream,
                         const portal::StepCheck& before_step, const std::optional<portal::FocusTarget>& focus,
                         const CancelCheck& cancelled) {
    namespace step = backend::step;
    const wire::ActionSpec& spec = p.action;
    auto sink = std::make_shared<portal::PortalInputSink>(stream);
    auto of = [](portal::PortalExecResult r) -> ActOutcome {
        if (!r) return NotDispatched{std::move(r).error()};
        return std::move(r).value();
    };
    if (is_pointer_kind(spec)) {
        const wire::ScreenPoint at = *p.point;
        if (const auto* drag = std::get_if<action::Drag>(&spec)) {
            return of(portal::portal_drag(stream.window_width, stream.window_height, sink, at.x, at.y,
                                          std::get<wire::DragByOffset>(drag->to), cancelled, before_step));
        }
        std::vector<backend::InputStep> steps{step::Motion{at.x, at.y}};
        if (const auto* click = std::get_if<action::Click>(&spec)) {
            auto presses = backend::click_steps(click->button, click->count);
            steps.insert(steps.end(), presses.begin(), presses.end());
        } else if (const auto* wheel = std::get_if<action::Wheel>(&spec)) {
            steps.push_back(backend::wheel_step(wheel->direction, wheel->amount));
        }
        const portal::PointerSent sent = portal::send_pointer_steps(sink, steps, before_step);
        return portal::pointer_outcome(sent, static_cast<uint32_t>(steps.size()));
    }
    if (auto refusal = portal::check_keyboard_focus(focus)) return NotDispatched{std::move(*refusal)};
    if (const auto* type = std::get_if<action::TypeText>(&spec)) {
        return portal::portal_type_text(before_step, sink, type->text);
    }
    const auto& key = std::get<action::PressKey>(spec);
    return of(portal::portal_press_key(sink, key.key, backend::modifier_names(key.modifiers), before_step));
}

ActResult portal_route(LinuxBackend& backend, const wire::ActParams& p, bool foreground,
                       const CancelCheck& cancelled) {
    const wire::ActionSpec& spec = p.action;
    if (auto refusal = portal::check_portal_action(spec, p.point.has_value())) return refused(std::move(*refusal));
    auto connected = a11y_connection(backend);
    if (!connected) return refused(std::move(connected).error());
    const BusConnection::Ptr conn = *connected;
    auto source = atspi_frame_source(backend, conn);
    auto found = find_frame_by_id(backend, source, p.window);
    if (!found) return refused(std::move(found).error());
    const FrameChoice& choice = *found;
    const FrameRecord& frame = choice.frames[choice.index];
    const uint32_t devices = is_pointer_kind(spec) ? portal::kPointerDevice : portal::kKeyboardDevice;
    auto stream = portal::resolve_portal_stream(backend, choice.frames, choice.index, kStreamFrameLimit, devices);
    if (!stream) return refused(std::move(stream).error());
    if (p.expect_generation) {
        const std::string token = portal::portal_geometry_token(stream->window_width, stream->window_height, stream->node);
        if (token != *p.expect_generation) return refused(texts::act_geometry_changed(*p.expect_generation, token));
    }
    std::optional<portal::FocusTarget> focus;
    if (is_keyboard_kind(spec) && p.ref) {
        const ResolvedTarget target{frame.object, {}, std::nullopt, frame.pid, std::nullopt};
        const WalkFlags flags = walk_flags_for(backend, target, ReadParams{std::nullopt, false, true}, foreground);
        auto node = resolve_ref(conn, frame.object, {}, *p.ref, flags);
        if (!node) return refused(provider_error_text(std::move(node).error()));
        focus = portal::FocusTarget{conn, node->object};
    }
    if (is_pointer_kind(spec) && !stream->pointer) {
        return refused(std::string(texts::kPointerNotAllowed));
    }
    if (is_keyboard_kind(spec) && !stream->keyboard) {
        return refused(std::string(texts::kKeyboardNotAllowed));
    }
    // The foreground rules hold before the act and before each of its steps.
    PortalFocus rules(conn, frame.object);
    if (auto refusal = rules.check()) return refused(std::move(*refusal));
    const portal::StepCheck before_step = [&rules] { return rules.before_step(); };
    // What an earlier action could not let go of goes up before new input.
    portal::retry_held_releases();
    if (is_pointer_kind(spec)) {
        const wire::ScreenPoint at = *p.point;
        if (at.x < 0 || at.x >= stream->window_width || at.y < 0 || at.y >= stream->window_height) {
            return refused(texts::point_outside_window(at.x, at.y));
        }
        if (portal::claim_pointer_warmup(*stream->state, stream->session)) {
            portal::PortalInputSink warmup(*stream);
            portal::send_portal_steps(warmup, {backend::step::Motion{at.x, at.y}});
            std::this_thread::sleep_for(kPointerWarmup);
        }
    }
    ActOutcome outcome = portal_action(p, *stream, before_step, focus, cancelled);
    const auto activation = activates_focused_widget(spec) ? app_effect_delay(conn, frame.object.bus_name)
                                                           : std::chrono::milliseconds(0);
    const RereadPlan plan = portal_reread_plan(outcome, spec, activation);
    return with_observation(backend, p, foreground, std::move(outcome), plan);
}

ActResult x11_route(LinuxBackend& backend, const wire::ActParams& p, bool foreground, const CancelCheck& cancelled) {
    auto window_id = x11_window_of_target(backend, p.window);
    if (!window_id) return refused(std::move(window_id).error());
    const xcb_window_t window = *window_id;
    // A frame id whose window claims it now is served as that window, popup
    // frames included.
    const int64_t target_id = p.window < 0 ? int64_t{window} : p.window;
    auto x11 = require_x11(backend);
    if (!x11) return refused(std::move(x11).error());
    x11::X11State& x = **x11;
    const wire::ActionSpec& spec = p.action;

    if (is_pointer_kind(spec) && backend.is_wayland) {
        if (x11::window_gone(x, window)) return refused(texts::window_gone(window));
        return refused(std::string(texts::kPointerUnverifiable));
    }
    if (p.expect_generation) {
        auto record = x11::read_window(x, window);
        if (!record) return refused(std::string(texts::kWindowGone));
        auto geometry = x11::window_geometry(x, *record);
        if (!geometry) return refused(std::move(geometry).error());
        const std::string token = x11::format_geometry_token(*geometry);
        if (token != *p.expect_generation) return refused(texts::act_geometry_changed(*p.expect_generation, token));
    }

    // Input is planned on the window as it is shown: a minimized one comes
    // back first, so that the places read below are where it will be.
    if (is_pointer_kind(spec) || is_keyboard_kind(spec)) {
        if (auto refusal = x11::restore_for_input(x, window, kRestoreLimit)) return refused(std::move(*refusal));
    }

    if (wire::is_window_kind(spec) && !p.ref) {
        if (auto refusal = require_client_window(x, window)) return refused(std::move(*refusal));
    }

    const wire::DragTarget* to = drag_target(spec);
    const bool drag_to_ref = to != nullptr && std::holds_alternative<wire::DragToRef>(*to);
    BusConnection::Ptr conn;
    std::optional<ResolvedTarget> target;
    std::optional<ResolvedNode> node;
    if (p.ref || drag_to_ref) {
        auto connected = a11y_connection(backend);
        if (!connected) return refused(std::move(connected).error());
        conn = *connected;
        auto source = atspi_frame_source(backend, conn);
        auto resolved = resolve_target(backend, source, target_id);
        if (!resolved) return refused(provider_error_text(std::move(resolved).error()));
        target = std::move(*resolved);
        if (p.ref) {
            const WalkFlags flags = walk_flags_for(backend, *target, ReadParams{std::nullopt, false, true}, foreground);
            auto found = resolve_ref(conn, target->frame, target->popups, *p.ref, flags);
            if (!found) return refused(provider_error_text(std::move(found).error()));
            node = std::move(*found);
        }
    }
    if (needs_root_node(spec) && node && !node->path.empty()) {
        return refused(std::string(texts::kWindowActionNotRoot));
    }

    // Surfaces of the window's own client: where popovers of a frame with
    // window-relative extents show.
    const std::vector<ClientSurface> surfaces = target ? client_surfaces(backend, *target) : std::vector<ClientSurface>{};
    // A frame in screen coordinates may hold a pane counted from its window's corner.
    const CornerSource corner = target && is_pointer_kind(spec) ? window_corner(backend, *target) : nullptr;
    std::optional<uint32_t> node_surface;
    LandingPlan plan;
    plan.expected_window = window;
    if (is_pointer_kind(spec)) {
        plan.has_point = true;
        if (p.point) {
            plan.x = p.point->x;
            plan.y = p.point->y;
        } else if (!node) {
            return refused(std::string(texts::kNoLandingPoint));
        } else {
            auto placed = on_screen(conn, *target, *node, surfaces, corner);
            if (!placed) return refused(provider_error_text(std::move(placed).error()));
            auto centre = node_center(placed->rect);
            if (!centre) return refused(std::move(centre).error());
            plan.x = centre->x;
            plan.y = centre->y;
            plan.from_node = true;
            node_surface = placed->surface;
        }
    }
    if (to != nullptr) {
        plan.has_end = true;
        if (const auto* offset = std::get_if<wire::DragByOffset>(to)) {
            plan.end_x = offset_point(plan.x, offset->dx);
            plan.end_y = offset_point(plan.y, offset->dy);
        } else {
            if (!target) return refused(std::string(texts::kDragEndWithoutTree));
            const WalkFlags flags = walk_flags_for(backend, *target, ReadParams{std::nullopt, false, true}, foreground);
            auto end = resolve_ref(conn, target->frame, target->popups, std::get<wire::DragToRef>(*to).ref, flags);
            if (!end) return refused(provider_error_text(std::move(end).error()));
            auto placed = on_screen(conn, *target, *end, surfaces, corner);
            if (!placed) return refused(provider_error_text(std::move(placed).error()));
            auto centre = node_center(placed->rect);
            if (!centre) return refused(std::move(centre).error());
            plan.end_x = centre->x;
            plan.end_y = centre->y;
        }
    }
    if (plan.from_node && node_surface) {
        plan.expected_window = *node_surface;
    } else if (plan.from_node) {
        // A frame drawn at a scale reports its popups in logical pixels.
        const int32_t scale = target->relative_origin ? target->scale : 1;
        std::optional<wire::ScreenRect> container;
        if (node->container_applies && node->container_rect) {
            container = scale > 1 ? placed_rect(*node->container_rect,
                                                NodeOrigin{*target->relative_origin, std::nullopt, scale})
                                  : *node->container_rect;
        }
        auto popup = popup_of_node(conn, x, window, *node, container, 2 * (scale - 1), !target->relative_origin, plan);
        if (!popup) return refused(std::move(popup).error());
        if (*popup) {
            plan.expected_window = (*popup)->window;
            plan.expected_rect = popup_rect(**popup);
        }
    }
    std::optional<x11::FocusNode> focus;
    if (is_keyboard_kind(spec) && node) focus = x11::FocusNode{conn, node->object};

    ActOutcome outcome = x11::run_x11_action(x, window, focus, spec, plan, cancelled, transaction_timeout(backend));
    return with_observation(backend, p, foreground, std::move(outcome));
}

}  // namespace

ActResult dispatch_foreground_action(LinuxBackend& backend, const wire::ActParams& params, bool foreground,
                                    const CancelCheck& cancelled) {
    // Native Wayland windows take their input through the desktop portal.
    if (params.window < 0 && backend.is_wayland) return portal_route(backend, params, foreground, cancelled);
    return x11_route(backend, params, foreground, cancelled);
}

}  // namespace linux_backend
