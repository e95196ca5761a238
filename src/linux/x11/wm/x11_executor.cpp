// The X11 executor of the foreground kinds.
#include "linux/x11/wm/x11_executor.h"

#include <chrono>
#include <limits>
#include <thread>

#include "backend/held_input.h"
#include "backend/input_outcome.h"
#include "backend/key_names.h"
#include "linux/ops/action_texts.h"
#include "linux/atspi/node_state.h"
#include "wire/wire_text.h"
#include "linux/window_watch.h"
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
constexpr std::chrono::milliseconds kPollStep{20};
constexpr std::chrono::milliseconds kDragStepPause{16};
constexpr std::chrono::milliseconds kCloseWait{1800};

backend::ActionCallOutcome call_outcome(const InputOutcome& o) { return {o.dispatch, o.reason, true, {}}; }

ActOutcome outcome_of(backend::ExecResult r) {
    if (auto* refusal = std::get_if<std::string>(&r)) return NotDispatched{std::move(*refusal)};
    return call_outcome(std::get<InputOutcome>(r));
}

bool needs_activation(const wire::ActionSpec& a) {
    return std::holds_alternative<action::Click>(a) || std::holds_alternative<action::Hover>(a) ||
           std::holds_alternative<action::Drag>(a) || std::holds_alternative<action::Wheel>(a) ||
           std::holds_alternative<action::TypeText>(a) || std::holds_alternative<action::PressKey>(a);
}

// How long a pointer action waits for the buttons it pressed to come up.
std::chrono::milliseconds release_limit(const LinuxBackend& backend) {
    return std::chrono::milliseconds(backend.timeouts ? backend.timeouts->transaction_timeout_ms : 0);
}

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

bool target_listed(const X11State& x, xcb_window_t window) {
    auto listed = get_property(x.connection.get(), x.root, x.atoms[AtomName::NetClientListStacking], XCB_ATOM_WINDOW);
    if (!listed) return false;
    for (uint32_t w : card32_values(*listed)) {
        if (w == window) return true;
    }
    return false;
}

ActOutcome drag(const X11State& x, xcb_window_t window, const std::shared_ptr<X11InputSink>& sink,
                const LandingPlan& plan, const std::function<bool()>& cancelled, std::chrono::milliseconds limit) {
    auto start = resolve_landing_point(x, window, plan);
    if (auto* refusal = std::get_if<std::string>(&start)) return NotDispatched{std::move(*refusal)};
    if (!plan.has_end) return NotDispatched{"missing_target: 拖拽没有终点"};
    auto frame = window_frame_rect(x, window);
    if (auto* e = std::get_if<std::string>(&frame)) return NotDispatched{std::move(*e)};
    if (!rect_contains(std::get<wire::ScreenRect>(frame), plan.end_x, plan.end_y)) {
        return NotDispatched{"drop_outside_window: " + std::to_string(plan.end_x) + "," + std::to_string(plan.end_y)};
    }
    const auto [sx, sy] = std::get<LandingPoint>(start);
    if (sink->send({step::Motion{sx, sy}}) == 0) return call_outcome(backend::input_outcome(0, 1));

    constexpr uint8_t kLeft = 0;
    const uint16_t pressed = newly_pressed(x, sink->keymap(), {step::Button{true, kLeft}});
    backend::HeldInputGuard held = backend::press_held_input(sink, {kLeft}, {});
    if (sink->send({step::Button{true, kLeft}}) == 0) {
        held.release();
        return NotDispatched{"input_blocked: 按下事件未进入输入队列，指针已位于起点"};
    }
    uint32_t moved = 0;
    for (const backend::PathPoint& p : backend::drag_path(sx, sy, plan.end_x, plan.end_y)) {
        if (cancelled && cancelled()) {
            held.release();
            return backend::ActionCallOutcome{wire::Dispatch::Unknown,
                                              "cancelled: 拖拽第 " + std::to_string(moved) + " 段 · 左键已释放", true, {}};
        }
        if (!target_listed(x, window)) {
            held.release();
            return backend::ActionCallOutcome{wire::Dispatch::Unknown, "target_lost: 拖拽途中窗口消失 · 左键已释放",
                                              true, {}};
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
    if (auto* refusal = std::get_if<std::string>(&point)) return NotDispatched{std::move(*refusal)};
    const auto [px, py] = std::get<LandingPoint>(point);
    std::vector<InputStep> steps{step::Motion{px, py}};
    steps.insert(steps.end(), after_motion.begin(), after_motion.end());
    const auto total = static_cast<uint32_t>(steps.size());
    const uint16_t pressed = newly_pressed(x, sink.keymap(), steps);
    return call_outcome(confirm_release(x, backend::input_outcome(sink.send(steps), total), pressed, limit));
}

}  // namespace

Refusal require_keyboard_focus(const X11State& x, xcb_window_t window, const std::optional<FocusNode>& focus,
                               bool activated) {
    if (auto r = require_foreground(x, window)) return r;
    if (auto r = check_input_focus(x, window)) return r;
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

backend::ExecResult close_window_action(const X11State& x, xcb_window_t window) {
    if (!action_allowed(x, window, WmAction::Close)) {
        return std::string("close_unsupported: 窗口管理器不允许关闭该窗口");
    }
    // Without a process id only the window's leaving the client list is seen.
    const WindowWatch watch = watch_target_windows(&x, window, 0);
    if (auto e = send_wm_message(x, window, x.atoms[AtomName::NetCloseWindow], {0, 2, 0, 0, 0})) return *e;
    std::optional<backend::ActionCallOutcome> judged;
    poll_until(kCloseWait, [&] {
        const backend::TargetChange change = observe_target_change(watch);
        if (change != backend::TargetChange::None) judged = backend::judge_call_outcome(std::nullopt, change, false);
        return judged.has_value();
    });
    if (judged) return InputOutcome{judged->dispatch, judged->reason};
    return InputOutcome{wire::Dispatch::Unknown, std::string("调用成功，目标窗口未关闭，也未出现新的顶层窗口")};
}

ActOutcome run_x11_action(LinuxBackend& backend, xcb_window_t window, const std::optional<FocusNode>& focus,
                          const wire::ActionSpec& spec, const LandingPlan& plan,
                          const std::function<bool()>& cancelled) {
    auto keymap = read_keymap(backend);
    if (auto* e = std::get_if<std::string>(&keymap)) return NotDispatched{std::move(*e)};
    auto sink = std::make_shared<X11InputSink>(backend, std::move(std::get<KeymapSnapshot>(keymap)));
    X11State& x = std::get<X11State>(backend.x11);
    const bool activated = needs_activation(spec) && activate_window(x, window);
    const std::chrono::milliseconds limit = release_limit(backend);

    if (const auto* click = std::get_if<action::Click>(&spec)) {
        if (click->count != 1 && click->count != 2) {
            return NotDispatched{"invalid_count: " + std::to_string(click->count) + "，只接受 1 或 2"};
        }
        return pointer_action(x, window, *sink, plan, backend::click_steps(click->button, click->count), limit);
    }
    if (std::holds_alternative<action::Hover>(spec)) return pointer_action(x, window, *sink, plan, {}, limit);
    if (const auto* wheel = std::get_if<action::Wheel>(&spec)) {
        return pointer_action(x, window, *sink, plan, {backend::wheel_step(wheel->direction, wheel->amount)}, limit);
    }
    if (std::holds_alternative<action::Drag>(spec)) return drag(x, window, sink, plan, cancelled, limit);
    if (const auto* type = std::get_if<action::TypeText>(&spec)) {
        if (auto refusal = require_keyboard_focus(x, window, focus, activated)) return NotDispatched{*refusal};
        TypingChecks checks{[&] { return require_foreground(x, window); }, [&] { return check_input_focus(x, window); },
                            [&] { return await_wm_ping(x, window); }};
        return outcome_of(type_text_x11(*sink, type->text, checks));
    }
    if (const auto* key = std::get_if<action::PressKey>(&spec)) {
        if (auto refusal = require_keyboard_focus(x, window, focus, activated)) return NotDispatched{*refusal};
        return outcome_of(press_key_x11(sink, key->key, backend::modifier_names(key->modifiers)));
    }
    if (std::holds_alternative<action::Activate>(spec)) return outcome_of(activate_action(x, window));
    if (const auto* s = std::get_if<action::SetWindowState>(&spec)) {
        return outcome_of(set_window_state_action(x, window, s->state));
    }
    if (const auto* m = std::get_if<action::MoveWindow>(&spec)) return outcome_of(move_window_action(x, window, m->x, m->y));
    if (const auto* r = std::get_if<action::ResizeWindow>(&spec)) {
        return outcome_of(resize_window_action(x, window, r->width, r->height));
    }
    if (std::holds_alternative<action::CloseWindow>(spec)) return outcome_of(close_window_action(x, window));
    return NotDispatched{std::string(wire::kNotImplemented)};
}

}  // namespace linux_backend::x11
