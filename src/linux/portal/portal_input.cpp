// Input through the portal's RemoteDesktop interface.
#include "linux/portal/portal_input.h"

#include <algorithm>
#include <limits>
#include <list>
#include <mutex>
#include <thread>

#include "backend/fill_text.h"
#include "backend/held_input.h"
#include "backend/input_outcome.h"
#include "backend/key_names.h"
#include "linux/atspi/atspi_enums.h"
#include "linux/portal/portal_names.h"
#include "linux/portal/portal_texts.h"
#include "linux/backend_texts.h"
#include "backend/stderr_line.h"
#include "linux/portal/consent.h"
#include "wire/action_kinds.h"
#include "wire/utf8.h"

namespace linux_backend::portal {
namespace {

namespace action = wire::action;
namespace step = backend::step;
using backend::fill_text;
using backend::InputStep;

constexpr uint32_t kPressed = 1;
constexpr uint32_t kReleased = 0;
// Linux input code of the left button; right and middle follow it.
constexpr int32_t kButtonBase = 0x110;
constexpr uint8_t kLeftButton = 0;
constexpr uint32_t kDragPoints = 12;

backend::ActionCallOutcome unknown(std::string reason) {
    return {wire::Dispatch::Unknown, std::move(reason), true, {}};
}

int32_t as_i32(uint32_t v) { return static_cast<int32_t>(std::min<uint32_t>(v, std::numeric_limits<int32_t>::max())); }

// The negated amount, held inside the signed range.
int32_t negated(int32_t v) { return v == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max() : -v; }

// The keysym of a key step: a key name, or a typed character, which the
// held-input registry names by itself.
std::optional<uint32_t> step_keysym(const std::string& name) {
    if (auto keysym = backend::key_name_to_keysym(name)) return keysym;
    size_t end = 0;
    const char32_t c = wire::next_code_point(name, end);
    if (end != name.size()) return std::nullopt;
    return portal_keysym(c);
}

// The registry's name of a typed character: the key name of the two
// control characters, the character itself otherwise.
std::string typed_key_name(char32_t c, std::string_view utf8) {
    if (c == U'\t') return "tab";
    if (c == U'\n') return "enter";
    return std::string(utf8);
}

bool is_press(const InputStep& s) {
    if (const auto* b = std::get_if<step::Button>(&s)) return b->pressed;
    if (const auto* k = std::get_if<step::Key>(&s)) return k->pressed;
    return false;
}

// A release goes wherever its press went: it is never held back.
bool is_release(const InputStep& s) {
    if (const auto* b = std::get_if<step::Button>(&s)) return !b->pressed;
    if (const auto* k = std::get_if<step::Key>(&s)) return !k->pressed;
    return false;
}

// The check's own refusal names the state before the act; mid-way the
// target stopped being the window in use.
std::string stopped_because(const std::string& why) {
    if (why == texts::kNotForeground) return std::string(texts::kLostForeground);
    return why;
}

// Sends the steps in order, running the check before each one but a
// release, until a step fails or the check says no.
struct Sent {
    uint32_t delivered = 0;
    std::optional<std::string> stopped;
};
Sent send_checked(PortalInputSink& sink, const std::vector<InputStep>& steps, const StepCheck& check) {
    Sent out;
    for (const InputStep& s : steps) {
        if (check && !is_release(s)) {
            if (auto why = check()) {
                out.stopped = std::move(why);
                return out;
            }
        }
        bool failed = false;
        out.delivered += sink.send({s}, failed);
        if (failed) return out;
    }
    return out;
}

// Whether a button or key pressed among the first `delivered` steps was
// not released among them.
bool left_down(const std::vector<InputStep>& steps, uint32_t delivered) {
    std::vector<uint8_t> buttons;
    std::vector<std::string> keys;
    auto toggle = [](auto& held, const auto& what, bool pressed) {
        auto it = std::find(held.begin(), held.end(), what);
        if (pressed && it == held.end()) held.push_back(what);
        if (!pressed && it != held.end()) held.erase(it);
    };
    for (size_t i = 0; i < delivered && i < steps.size(); ++i) {
        if (const auto* b = std::get_if<step::Button>(&steps[i])) toggle(buttons, b->button, b->pressed);
        if (const auto* k = std::get_if<step::Key>(&steps[i])) toggle(keys, k->name, k->pressed);
    }
    return !buttons.empty() || !keys.empty();
}

// Releases that did not reach the compositor, with the sink of their session.
struct ParkedRelease {
    std::shared_ptr<PortalInputSink> sink;
    backend::HeldInputGuard held;
};

struct Parked {
    std::mutex mu;  // guards `releases`
    std::list<ParkedRelease> releases;
};

// Never destroyed: a parked guard must not send anything while the process exits.
Parked& parked() {
    static Parked* p = new Parked;
    return *p;
}

// Lets go of what `held` registered; what does not reach the compositor stays
// held and is parked for retry_held_releases. The count delivered.
uint32_t release_or_park(const std::shared_ptr<PortalInputSink>& sink, backend::HeldInputGuard held) {
    const uint32_t delivered = held.release_what_arrives();
    if (held.holding()) {
        std::lock_guard<std::mutex> lk(parked().mu);
        parked().releases.push_back({sink, std::move(held)});
    }
    return delivered;
}

bool session_lives(const PortalStream& stream) {
    SessionGuard data = lock_portal_state(*stream.state);
    return data->session && data->session->handle == stream.session;
}

NotifyResult send_step(const PortalStream& stream, const InputStep& s) {
    PortalConnection& conn = *stream.state->connection;
    if (const auto* m = std::get_if<step::Motion>(&s)) {
        // The host's points start at the window's frame; the stream's at
        // the shared buffer, which may hold the window's shadow around it.
        const double x = static_cast<double>(m->x) + (stream.body ? stream.body->x : 0);
        const double y = static_cast<double>(m->y) + (stream.body ? stream.body->y : 0);
        return notify_pointer_motion(conn, stream.session, stream.node, x, y);
    }
    if (const auto* b = std::get_if<step::Button>(&s)) {
        return notify_pointer_button(conn, stream.session, kButtonBase + b->button, b->pressed ? kPressed : kReleased);
    }
    if (const auto* w = std::get_if<step::Wheel>(&s)) {
        return w->horizontal ? notify_pointer_axis_discrete(conn, stream.session, 1, w->amount)
                             : notify_pointer_axis_discrete(conn, stream.session, 0, negated(w->amount));
    }
    const auto& k = std::get<step::Key>(s);
    auto keysym = step_keysym(k.name);
    if (!keysym) return NotifyFailure{linux_backend::texts::unknown_key(k.name)};
    return notify_keyboard_keysym(conn, stream.session, as_i32(*keysym), k.pressed ? kPressed : kReleased);
}

}  // namespace

NotifyResult call_remote_desktop(PortalConnection& connection, std::string_view session_handle,
                                 std::string_view member, const std::function<void(MessageWriter&)>& append) {
    auto path = session_object_path(session_handle);
    if (!path) return NotifyFailure{std::move(path).error()};
    const VariantDict options;
    BusStatus done = connection.connection
                         ->send_with(MethodCall{names::kService, names::kPath, names::kRemoteDesktop, member},
                                     [&](MessageWriter& w) {
                                         w.append(*path);
                                         w.append(options);
                                         append(w);
                                     })
                         .take<wire::Unit>();
    if (!done) {
        return NotifyFailure{fill_text(texts::kNotifyFailed, {member, done.error().description()}),
                             done.error().is_timed_out()};
    }
    return std::nullopt;
}

NotifyResult notify_pointer_motion(PortalConnection& connection, std::string_view session_handle, uint32_t node,
                                   double x, double y) {
    return call_remote_desktop(connection, session_handle, "NotifyPointerMotionAbsolute", [&](MessageWriter& w) {
        w.append(node);
        w.append(x);
        w.append(y);
    });
}

NotifyResult notify_pointer_button(PortalConnection& connection, std::string_view session_handle, int32_t button,
                                   uint32_t state) {
    return call_remote_desktop(connection, session_handle, "NotifyPointerButton", [&](MessageWriter& w) {
        w.append(button);
        w.append(state);
    });
}

NotifyResult notify_pointer_axis_discrete(PortalConnection& connection, std::string_view session_handle,
                                          uint32_t axis, int32_t steps) {
    return call_remote_desktop(connection, session_handle, "NotifyPointerAxisDiscrete", [&](MessageWriter& w) {
        w.append(axis);
        w.append(steps);
    });
}

NotifyResult notify_keyboard_keysym(PortalConnection& connection, std::string_view session_handle, int32_t keysym,
                                    uint32_t state) {
    return call_remote_desktop(connection, session_handle, "NotifyKeyboardKeysym", [&](MessageWriter& w) {
        w.append(keysym);
        w.append(state);
    });
}

uint32_t PortalInputSink::send(const std::vector<InputStep>& steps) {
    bool failed = false;
    return send(steps, failed);
}

uint32_t PortalInputSink::send(const std::vector<InputStep>& steps, bool& failed) {
    uint32_t delivered = 0;
    failed = false;
    for (const InputStep& s : steps) {
        if (NotifyResult failure = send_step(stream_, s)) {
            backend::write_stderr_line(fill_text(texts::kInterrupted, {failure->text}));
            if (failure->maybe_delivered && is_press(s)) ++delivered;
            failed = true;
            return delivered;
        }
        ++delivered;
    }
    return delivered;
}

uint32_t send_portal_steps(PortalInputSink& sink, const std::vector<InputStep>& steps) { return sink.send(steps); }

std::optional<uint32_t> portal_keysym(char32_t c) {
    if (c == U'\t') return 0xFF09;
    if (c == U'\n') return 0xFF0D;
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
    return std::nullopt;
}

CheckResult check_portal_action(const wire::ActionSpec& a, bool point_given) {
    if (wire::is_window_kind(a)) return std::string(texts::kWindowKinds);
    if (wire::is_pointer_kind(a) && !point_given) return std::string(texts::kImageOnly);
    if (const auto* click = std::get_if<action::Click>(&a)) {
        if (click->count != 1 && click->count != 2) {
            return linux_backend::texts::invalid_count(click->count);
        }
    }
    if (const auto* drag = std::get_if<action::Drag>(&a)) {
        if (!std::holds_alternative<wire::DragByOffset>(drag->to)) return std::string(texts::kImageOnly);
    }
    if (const auto* type = std::get_if<action::TypeText>(&a)) {
        if (type->text.empty()) return std::string(linux_backend::texts::kEmptyText);
        for (size_t i = 0; i < type->text.size();) {
            const size_t begin = i;
            if (!portal_keysym(wire::next_code_point(type->text, i))) {
                return texts::text_unsupported(std::string_view(type->text).substr(begin, i - begin));
            }
        }
    }
    if (const auto* key = std::get_if<action::PressKey>(&a)) {
        auto name = backend::normalize_key_name(key->key);
        if (!name || !backend::key_name_to_keysym(*name)) return linux_backend::texts::unknown_key(key->key);
    }
    return std::nullopt;
}

CheckResult check_portal_foreground(const std::function<linux_backend::TextResult()>& check) {
    linux_backend::TextResult active = check();
    if (!active) return std::move(active).error();
    if (!*active) return std::string(texts::kNotForeground);
    return std::nullopt;
}

CheckResult check_keyboard_focus(const std::optional<FocusTarget>& node) {
    if (!node) return std::nullopt;
    linux_backend::TextResult focused = has_all_states(node->conn, node->node, state_bit(State::Focused));
    if (!focused) return std::move(focused).error();
    if (!*focused) return std::string(linux_backend::texts::kControlNotFocused);
    return std::nullopt;
}

backend::ActionCallOutcome portal_input_outcome(uint32_t delivered, uint32_t total,
                                                const std::optional<std::string>& note) {
    if (delivered == 0 || total == 0) {
        return {wire::Dispatch::NotDispatched, texts::input_blocked(total), true, {}};
    }
    if (delivered < total) {
        return unknown(texts::input_partial(total, delivered));
    }
    if (note) return unknown(*note);
    return {wire::Dispatch::Submitted, std::nullopt, true, {}};
}

PointerSent send_pointer_steps(const std::shared_ptr<PortalInputSink>& sink, const std::vector<InputStep>& steps,
                               const StepCheck& check) {
    std::vector<uint8_t> buttons;
    for (const InputStep& s : steps) {
        const auto* b = std::get_if<step::Button>(&s);
        if (b != nullptr && b->pressed && std::find(buttons.begin(), buttons.end(), b->button) == buttons.end()) {
            buttons.push_back(b->button);
        }
    }
    if (buttons.empty()) {
        Sent sent = send_checked(*sink, steps, check);
        return {sent.delivered, std::move(sent.stopped)};
    }
    backend::HeldInputGuard held = backend::press_held_input(sink, buttons, {});
    Sent sent = send_checked(*sink, steps, check);
    if (left_down(steps, sent.delivered)) {
        release_or_park(sink, std::move(held));
    } else {
        held.forget();
    }
    return {sent.delivered, std::move(sent.stopped)};
}

backend::ActionCallOutcome pointer_outcome(const PointerSent& sent, uint32_t total) {
    if (sent.stopped && sent.delivered == 0) {
        return {wire::Dispatch::NotDispatched, *sent.stopped, true, {}};
    }
    if (sent.stopped) {
        return unknown(fill_text(texts::kPointerStopped, {stopped_because(*sent.stopped), std::to_string(total),
                                                          std::to_string(sent.delivered)}));
    }
    return portal_input_outcome(sent.delivered, total);
}

void retry_held_releases() {
    std::list<ParkedRelease> releases;
    {
        std::lock_guard<std::mutex> lk(parked().mu);
        releases.swap(parked().releases);
    }
    for (auto it = releases.begin(); it != releases.end();) {
        if (session_lives(it->sink->stream())) {
            it->held.release_what_arrives();
        } else {
            it->held.forget();
        }
        it = it->held.holding() ? std::next(it) : releases.erase(it);
    }
    std::lock_guard<std::mutex> lk(parked().mu);
    parked().releases.splice(parked().releases.end(), releases);
}

PortalExecResult portal_drag(int32_t width, int32_t height, const std::shared_ptr<PortalInputSink>& sink,
                             int32_t x0, int32_t y0, const wire::DragByOffset& offset,
                             const std::function<bool()>& cancelled, const StepCheck& check) {
    // In 64 bits: a host's offset must not wrap the end back into the window.
    const int64_t ex = int64_t{x0} + offset.dx;
    const int64_t ey = int64_t{y0} + offset.dy;
    if (ex < 0 || ex >= width || ey < 0 || ey >= height) {
        return wire::err(linux_backend::texts::drop_outside_window(ex, ey));
    }
    const auto end_x = static_cast<int32_t>(ex);
    const auto end_y = static_cast<int32_t>(ey);
    auto refused = [](std::string why) -> PortalExecResult {
        return backend::ActionCallOutcome{wire::Dispatch::NotDispatched, std::move(why), true, {}};
    };
    if (check) {
        if (auto why = check()) return refused(std::move(*why));
    }
    if (send_portal_steps(*sink, {step::Motion{x0, y0}}) == 0) return portal_input_outcome(0, 1);
    if (check) {
        if (auto why = check()) return refused(std::move(*why));
    }

    backend::HeldInputGuard held = backend::press_held_input(sink, {kLeftButton}, {});
    if (send_portal_steps(*sink, {step::Button{true, kLeftButton}}) == 0) {
        held.release();
        return backend::ActionCallOutcome{wire::Dispatch::NotDispatched, texts::press_blocked(), true, {}};
    }
    uint32_t sent = 0;
    uint32_t moved = 0;
    for (const backend::PathPoint& p : backend::drag_path(x0, y0, end_x, end_y)) {
        if (cancelled && cancelled()) {
            release_or_park(sink, std::move(held));
            return unknown(linux_backend::texts::drag_cancelled(sent));
        }
        if (check) {
            if (auto why = check()) {
                const uint32_t released = release_or_park(sink, std::move(held));
                return unknown(fill_text(texts::kPointerStopped, {stopped_because(*why), std::to_string(kDragPoints + 1),
                                                                  std::to_string(moved + released)}));
            }
        }
        moved += send_portal_steps(*sink, {step::Motion{p.x, p.y}});
        ++sent;
        std::this_thread::sleep_for(kDragStepPause);
    }
    const uint32_t released = release_or_park(sink, std::move(held));
    return portal_input_outcome(moved + released, kDragPoints + 1);
}

PortalExecResult portal_press_key(const std::shared_ptr<PortalInputSink>& sink, std::string_view key,
                                  const std::vector<std::string>& modifiers, const StepCheck& check) {
    auto name = backend::normalize_key_name(key);
    std::optional<uint32_t> keysym;
    if (name) keysym = backend::key_name_to_keysym(*name);
    if (!keysym) return wire::err(linux_backend::texts::unknown_key(key));
    const std::vector<InputStep> steps = backend::key_chord_steps(*name, modifiers);
    const auto total = static_cast<uint32_t>(steps.size());
    std::vector<std::string> keys = modifiers;
    keys.push_back(*name);
    backend::HeldInputGuard held = backend::press_held_input(sink, {}, keys);
    Sent sent = send_checked(*sink, steps, check);
    const uint32_t delivered = sent.delivered;
    if (delivered == total || (sent.stopped && delivered == 0)) {
        held.forget();
    } else if (sent.stopped) {
        // Only what went out goes up: the modifiers pressed so far.
        held.forget();
        const std::vector<std::string> pressed(keys.begin(), keys.begin() + delivered);
        release_or_park(sink, backend::press_held_input(sink, {}, pressed));
    } else if (left_down(steps, delivered)) {
        // Part of the chord arrived: nothing may stay pressed unreported.
        release_or_park(sink, std::move(held));
    } else {
        held.release();
    }
    if (sent.stopped) {
        if (delivered == 0) return backend::ActionCallOutcome{wire::Dispatch::NotDispatched, *sent.stopped, true, {}};
        return unknown(fill_text(texts::kChordStopped, {stopped_because(*sent.stopped)}));
    }
    std::optional<std::string> note;
    if (*keysym < 0xFF00) note = std::string(texts::kLayoutNote);
    return portal_input_outcome(delivered, total, note);
}

backend::ActionCallOutcome portal_type_text(const StepCheck& check, const std::shared_ptr<PortalInputSink>& sink,
                                            std::string_view text) {
    struct Typed {
        uint32_t keysym;
        std::string name;
    };
    std::vector<Typed> keys;
    for (size_t i = 0; i < text.size();) {
        const size_t begin = i;
        const char32_t c = wire::next_code_point(text, i);
        if (auto k = portal_keysym(c)) keys.push_back({*k, typed_key_name(c, text.substr(begin, i - begin))});
    }
    const auto total = static_cast<uint32_t>(std::min<size_t>(keys.size(), std::numeric_limits<uint32_t>::max()));
    const PortalStream& stream = sink->stream();
    PortalConnection& conn = *stream.state->connection;
    // The check before key `i` said no: key i - 1 went out just before and
    // may have reached the window that took the focus.
    auto stopped = [&](const std::string& why, size_t i) -> backend::ActionCallOutcome {
        if (i == 0) return {wire::Dispatch::NotDispatched, why, true, {}};
        return unknown(fill_text(texts::kTypingStopped, {stopped_because(why), std::to_string(i - 1),
                                                         std::to_string(total), std::to_string(i)}));
    };
    uint32_t delivered = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (check) {
            if (auto why = check()) return stopped(*why, i);
        }
        const int32_t keysym = as_i32(keys[i].keysym);
        backend::HeldInputGuard held = backend::press_held_input(sink, {}, {keys[i].name});
        NotifyResult down = notify_keyboard_keysym(conn, stream.session, keysym, kPressed);
        if (down && !down->maybe_delivered) {
            held.forget();
            break;
        }
        if (!down && !notify_keyboard_keysym(conn, stream.session, keysym, kReleased)) {
            held.forget();
            ++delivered;
            continue;
        }
        // The key may be down: it counts as typed, and goes up through the registry.
        ++delivered;
        release_or_park(sink, std::move(held));
        break;
    }
    if (check && delivered == keys.size() && !keys.empty()) {
        if (auto why = check()) return stopped(*why, keys.size());
    }
    std::optional<std::string> note;
    if (std::any_of(keys.begin(), keys.end(), [](const Typed& k) { return k.keysym <= 0xFEFF; })) {
        note = std::string(texts::kLayoutNote);
    }
    return portal_input_outcome(delivered, total, note);
}

}  // namespace linux_backend::portal
