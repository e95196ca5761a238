// The X11 executor of the foreground kinds.
#include "linux/x11/wm/x11_executor.h"

#include <chrono>
#include <limits>
#include <thread>

#include "backend/held_input.h"
#include "backend/input_outcome.h"
#include "backend/key_names.h"
#include "linux/backend_texts.h"
#include "linux/atspi/node_state.h"
#include "wire/action_kinds.h"
#include "wire/wire_text.h"
#include "linux/x11/window_watch.h"
#include "linux/x11/sink/keyboard_x11.h"
#include "linux/x11/sink/xtest_sink.h"
#include "linux/x11/window_props.h"
#include "linux/x11/window_records.h"

namespace linux_backend::x11 {
namespace {

namespace action = wire::action;
namespace step = backend::step;
using backend::InputOutcome;
using backend::InputStep;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kFocusWait{400};
// A keyboard act this soon after a click on the same window follows that
// click: the control clicked is given the focus wait an activation gets.
constexpr std::chrono::milliseconds kRecentClick{5000};
constexpr std::chrono::milliseconds kPollStep{20};
constexpr std::chrono::milliseconds kDragStepPause{16};
constexpr std::chrono::milliseconds kCloseWait{1800};

backend::ActionCallOutcome call_outcome(const InputOutcome& o) { return {o.dispatch, o.reason, true, {}}; }

ActOutcome outcome_of(backend::ExecResult r) {
    if (!r) return NotDispatched{std::move(r).error()};
    return call_outcome(*r);
}

// Input goes to the active window; the window kinds bring no activation.
bool needs_activation(const wire::ActionSpec& a) { return wire::is_pointer_kind(a) || wire::is_keyboard_kind(a); }

// Every event was delivered, but a button still down in the server means a
// grab holds the input back (a window manager's click-to-focus grab stays
// frozen while it catches up): the application has not seen the press yet.
InputOutcome confirm_release(const X11State& x, InputOutcome outcome, uint16_t pressed,
                             std::chrono::milliseconds limit) {
    if (outcome.dispatch != wire::Dispatch::Submitted || await_buttons_up(x, pressed, limit)) return outcome;
    return {wire::Dispatch::Unknown, texts::input_held(static_cast<uint64_t>(limit.count()))};
}

// The buttons the steps press that were not down already (a button the user
// holds would never come up).
uint16_t newly_pressed(const X11State& x, const KeymapSnapshot& keymap, const std::vector<InputStep>& steps) {
    const uint16_t mask = pressed_button_mask(keymap, steps);
    if (mask == 0) return 0;
    return static_cast<uint16_t>(mask & ~pointer_buttons(x).value_or(0));
}

ActOutcome drag(const X11State& x, xcb_window_t window, const std::shared_ptr<X11InputSink>& sink,
                const LandingPlan& plan, const std::function<bool()>& cancelled, std::chrono::milliseconds limit) {
    auto start = resolve_landing_point(x, window, plan);
    if (!start) return NotDispatched{std::move(start).error()};
    if (!plan.has_end) return NotDispatched{std::string(texts::kDragWithoutEnd)};
    auto frame = window_frame_rect(x, window);
    if (!frame) return NotDispatched{std::move(frame).error()};
    if (!rect_contains(*frame, plan.end_x, plan.end_y)) {
        return NotDispatched{texts::drop_outside_window(plan.end_x, plan.end_y)};
    }
    const auto [sx, sy] = *start;
    if (sink->send({step::Motion{sx, sy}}) == 0) return call_outcome(backend::input_outcome(0, 1));

    constexpr uint8_t kLeft = 0;
    const uint16_t pressed = newly_pressed(x, sink->keymap(), {step::Button{true, kLeft}});
    backend::HeldInputGuard held = backend::press_held_input(sink, {kLeft}, {});
    if (sink->send({step::Button{true, kLeft}}) == 0) {
        held.release();
        return NotDispatched{texts::x11_press_blocked()};
    }
    uint32_t moved = 0;
    for (const backend::PathPoint& p : backend::drag_path(sx, sy, plan.end_x, plan.end_y)) {
        if (cancelled && cancelled()) {
            held.release();
            return backend::ActionCallOutcome{wire::Dispatch::Unknown, texts::drag_cancelled(moved), true, {}};
        }
        if (!is_client_listed(x, window).value_or(false)) {
            held.release();
            return backend::ActionCallOutcome{wire::Dispatch::Unknown, std::string(texts::kDragTargetLost), true, {}};
        }
        moved += sink->send({step::Motion{p.x, p.y}});
        std::this_thread::sleep_for(kDragStepPause);
    }
    const uint32_t released = held.release();
    return call_outcome(confirm_release(x, backend::input_outcome(moved + released, 13), pressed, limit));
}

ActOutcome pointer_action(const X11State& x, xcb_window_t window, X11InputSink& sink, const LandingPlan& plan,
                          std::vector<InputStep> after_motion, std::chrono::milliseconds limit) {
    auto point = resolve_landing_point(x, window, plan);
    if (!point) return NotDispatched{std::move(point).error()};
    const auto [px, py] = *point;
    std::vector<InputStep> steps{step::Motion{px, py}};
    steps.insert(steps.end(), after_motion.begin(), after_motion.end());
    const auto total = static_cast<uint32_t>(steps.size());
    const uint16_t pressed = newly_pressed(x, sink.keymap(), steps);
    return call_outcome(confirm_release(x, backend::input_outcome(sink.send(steps), total), pressed, limit));
}

// Where the keys go, checked before every batch of them. A window that
// closed is what stopped the keys, not the foreground or focus that went
// elsewhere with it.
KeysReachCheck keys_reach_target(const X11State& x, xcb_window_t window) {
    return [&x, window]() -> Refusal {
        Refusal r = keys_reach_window(x, window);
        if (r && window_gone(x, window)) return std::string(texts::kWindowGone);
        return r;
    };
}

}  // namespace

namespace {

bool clicked_recently(const X11State& x, xcb_window_t window) {
    return x.last_click_window == window && Clock::now() - x.last_click_at < kRecentClick;
}

}  // namespace

Refusal require_keyboard_focus(const X11State& x, xcb_window_t window, const std::optional<FocusNode>& focus,
                               bool activated) {
    // A window that closed is lost, not merely in the background.
    if (auto r = keys_reach_window(x, window)) return window_gone(x, window) ? texts::window_gone(window) : r;
    if (!focus) return std::nullopt;
    const Clock::time_point deadline = Clock::now() + (activated ? kFocusWait : std::chrono::milliseconds(0));
    while (true) {
        auto focused = is_focused(focus->conn, focus->object);
        if (!focused) return std::move(focused).error();
        if (*focused) return std::nullopt;
        if (Clock::now() >= deadline) return std::string(texts::kControlNotFocused);
        std::this_thread::sleep_for(kPollStep);
    }
}

ActOutcome close_window_action(const X11State& x, xcb_window_t window) {
    if (!action_allowed(x, window, WmAction::Close)) {
        return NotDispatched{std::string(texts::kCloseUnsupported)};
    }
    // Watching the window's process shows a dialog it opens instead of
    // closing (an unsaved document), as well as the window's going.
    const std::optional<WindowRecord> record = read_window(x, window);
    const WindowWatch watch = watch_target_windows(&x, window, record ? record->pid : 0);
    if (auto e = send_wm_message(x, window, x.atoms[AtomName::NetCloseWindow], {0, 2, 0, 0, 0})) {
        return NotDispatched{std::move(*e)};
    }
    std::optional<backend::ActionCallOutcome> judged;
    backend::TargetChange change = backend::TargetChange::None;
    poll_until(kCloseWait, [&] {
        change = observe_target_change(watch);
        if (change != backend::TargetChange::None) judged = backend::judge_call_outcome(std::nullopt, change, false);
        return judged.has_value();
    });
    if (!judged) return call_outcome(InputOutcome{wire::Dispatch::Unknown, std::string(texts::kWindowNotClosed)});
    // A new window (a question before closing) is what the host must deal
    // with next: the process's windows are listed as blocking, marked when
    // they appeared. A window that went leaves nothing to list.
    if (change == backend::TargetChange::NewWindow) {
        judged->windows = blocking_windows(watch);
    } else {
        judged->returned = true;
    }
    return std::move(*judged);
}

ActOutcome run_x11_action(X11State& x, xcb_window_t window, const std::optional<FocusNode>& focus,
                          const wire::ActionSpec& spec, const LandingPlan& plan,
                          const std::function<bool()>& cancelled, std::chrono::milliseconds limit) {
    auto keymap = read_keymap(x);
    if (!keymap) return NotDispatched{std::move(keymap).error()};
    auto sink = std::make_shared<X11InputSink>(x, std::move(*keymap));
    const bool activated = needs_activation(spec) && activate_window(x, window);

    if (const auto* click = std::get_if<action::Click>(&spec)) {
        if (click->count != 1 && click->count != 2) {
            return NotDispatched{texts::invalid_count(click->count)};
        }
        ActOutcome clicked =
            pointer_action(x, window, *sink, plan, backend::click_steps(click->button, click->count), limit);
        const auto* sent = std::get_if<backend::ActionCallOutcome>(&clicked);
        if (sent != nullptr && sent->dispatch != wire::Dispatch::NotDispatched) {
            x.last_click_window = window;
            x.last_click_at = Clock::now();
        }
        return clicked;
    }
    if (std::holds_alternative<action::Hover>(spec)) return pointer_action(x, window, *sink, plan, {}, limit);
    if (const auto* wheel = std::get_if<action::Wheel>(&spec)) {
        return pointer_action(x, window, *sink, plan, {backend::wheel_step(wheel->direction, wheel->amount)}, limit);
    }
    if (std::holds_alternative<action::Drag>(spec)) return drag(x, window, sink, plan, cancelled, limit);
    if (const auto* type = std::get_if<action::TypeText>(&spec)) {
        if (auto refusal = require_keyboard_focus(x, window, focus, activated || clicked_recently(x, window))) return NotDispatched{*refusal};
        const TypingChecks checks{keys_reach_target(x, window), [&] { return await_wm_ping(x, window); }};
        return outcome_of(type_text_x11(*sink, type->text, checks));
    }
    if (const auto* key = std::get_if<action::PressKey>(&spec)) {
        if (auto refusal = require_keyboard_focus(x, window, focus, activated || clicked_recently(x, window))) return NotDispatched{*refusal};
        return outcome_of(
            press_key_x11(sink, key->key, backend::modifier_names(key->modifiers), keys_reach_target(x, window)));
    }
    if (std::holds_alternative<action::Activate>(spec)) return outcome_of(activate_action(x, window));
    if (const auto* s = std::get_if<action::SetWindowState>(&spec)) {
        return outcome_of(set_window_state_action(x, window, s->state));
    }
    if (const auto* m = std::get_if<action::MoveWindow>(&spec)) return outcome_of(move_window_action(x, window, m->x, m->y));
    if (const auto* r = std::get_if<action::ResizeWindow>(&spec)) {
        return outcome_of(resize_window_action(x, window, r->width, r->height));
    }
    if (std::holds_alternative<action::CloseWindow>(spec)) return close_window_action(x, window);
    return NotDispatched{std::string(wire::kNotImplemented)};
}

}  // namespace linux_backend::x11
