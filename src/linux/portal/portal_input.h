// Pointer and keyboard input through the portal's RemoteDesktop Notify calls:
// the portal's input sink, the checks that admit a foreground action on a
// native Wayland window, and the drag, key chord and typing executors.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/action_call.h"
#include "backend/input_step.h"
#include "wire/result.h"
#include "linux/atspi/node_state.h"
#include "linux/portal/stream_match.h"
#include "wire/request.h"

namespace linux_backend::portal {

// The pause after each point of a drag's path.
inline constexpr std::chrono::milliseconds kDragStepPause{16};

// Success, or the failure text.
using CheckResult = std::optional<std::string>;

// Asked before every key press and every pointer step: whether the step may
// go to the target now. The foreground rules and the pace between steps
// are the caller's; an empty check lets every step go.
using StepCheck = std::function<CheckResult()>;

// How a Notify call failed. A call that got no answer in time may still
// have been carried out: the compositor may have the event all the same.
struct NotifyFailure {
    std::string text;
    bool maybe_delivered = false;
};
using NotifyResult = std::optional<NotifyFailure>;

// One RemoteDesktop Notify call of the given member; `append` writes the
// arguments after the session handle and the empty options.
NotifyResult call_remote_desktop(PortalConnection& connection, std::string_view session_handle,
                                 std::string_view member, const std::function<void(MessageWriter&)>& append);
NotifyResult notify_pointer_motion(PortalConnection& connection, std::string_view session_handle, uint32_t node,
                                   double x, double y);
NotifyResult notify_pointer_button(PortalConnection& connection, std::string_view session_handle, int32_t button,
                                   uint32_t state);
NotifyResult notify_pointer_axis_discrete(PortalConnection& connection, std::string_view session_handle,
                                          uint32_t axis, int32_t steps);
NotifyResult notify_keyboard_keysym(PortalConnection& connection, std::string_view session_handle, int32_t keysym,
                                    uint32_t state);

// The portal's InputSink: steps become Notify calls within the stream's
// session; pointer coordinates are the stream's logical coordinates.
class PortalInputSink : public backend::InputSink {
public:
    explicit PortalInputSink(PortalStream stream) : stream_(std::move(stream)) {}
    uint32_t send(const std::vector<backend::InputStep>& steps) override;
    // As send; `failed` tells whether a step failed, since a press that may
    // have arrived before its call failed is counted.
    uint32_t send(const std::vector<backend::InputStep>& steps, bool& failed);
    const PortalStream& stream() const { return stream_; }

private:
    PortalStream stream_;
};

// Delivers steps in order until the first failure, which is written to
// standard error; the count delivered. A press that may have reached the
// compositor before its call failed counts as delivered, so that it is let
// go of. Key steps also take a typed character as their name.
uint32_t send_portal_steps(PortalInputSink& sink, const std::vector<backend::InputStep>& steps);

// Whether the portal route can carry out `action` at all.
CheckResult check_portal_action(const wire::ActionSpec& action, bool point_given);

// Runs the target's activity check.
CheckResult check_portal_foreground(const std::function<linux_backend::TextResult()>& check);

// The control named by the request, when there is one, must have focus.
struct FocusTarget {
    BusConnection::Ptr conn;
    ObjectRef node;
};
CheckResult check_keyboard_focus(const std::optional<FocusTarget>& node);

backend::ActionCallOutcome portal_input_outcome(uint32_t delivered, uint32_t total,
                                                const std::optional<std::string>& note = std::nullopt);

using PortalExecResult = wire::Result<backend::ActionCallOutcome>;

// A check that fails stops the drag there; the button goes up.
PortalExecResult portal_drag(int32_t width, int32_t height, const std::shared_ptr<PortalInputSink>& sink,
                             int32_t x0, int32_t y0, const wire::DragByOffset& offset,
                             const std::function<bool()>& cancelled, const StepCheck& check = {});

// The check runs before each press of the chord. None runs after it: a key
// that opens a dialog or a menu moves the focus itself, and a check after it
// could not tell that from the focus moving away just before it.
PortalExecResult portal_press_key(const std::shared_ptr<PortalInputSink>& sink, std::string_view key,
                                  const std::vector<std::string>& modifiers, const StepCheck& check = {});

// The check runs before every key and once after the last: when it fails,
// typing stops, and the key sent just before is not counted, since it may
// have reached the window that took the focus.
backend::ActionCallOutcome portal_type_text(const StepCheck& check, const std::shared_ptr<PortalInputSink>& sink,
                                            std::string_view text);

// The keysym that types `c` on this route, or none for a character no
// keyboard layout of the compositor can be asked for.
std::optional<uint32_t> portal_keysym(char32_t c);

// The steps of a click, hover or wheel, with the buttons they press
// registered as held before they are sent; a button that may be left down
// goes up through the registry. The check runs before every step but a
// release. The count delivered, and why the steps stopped early.
struct PointerSent {
    uint32_t delivered = 0;
    std::optional<std::string> stopped;
};
PointerSent send_pointer_steps(const std::shared_ptr<PortalInputSink>& sink,
                               const std::vector<backend::InputStep>& steps, const StepCheck& check = {});

// The outcome of pointer steps: a check that stopped them before anything
// was sent refuses the act; one that stopped them later leaves it unknown.
backend::ActionCallOutcome pointer_outcome(const PointerSent& sent, uint32_t total);

// Buttons and keys whose release did not reach the compositor stay held and
// are let go of here, before the next input: through their own session
// while it lives, and just dropped from the registry once the portal has
// ended it, since the compositor let go of that session's input with it.
void retry_held_releases();

}  // namespace linux_backend::portal
