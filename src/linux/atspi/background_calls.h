// The blocking bodies of background actions: each owns an opened proxy and
// its arguments, and runs on an action-call thread of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "backend/action_call.h"
#include "linux/atspi/atspi_calls.h"

namespace linux_backend {

// A boolean answer of an action method: a D-Bus failure becomes the provider
// error with the method as its step, false the "declined" text, true success.
backend::CallResult check_bool_reply(std::string_view method, BusResult<bool> reply);

backend::ActionCall set_current_value_call(Proxy value, double v);
backend::ActionCall set_text_contents_call(Proxy editable_text, std::string text);
// SelectChild, or DeselectChild when `select` is false.
backend::ActionCall select_child_call(Proxy selection, int32_t index, bool select);
// Makes the child the only selected one, clearing others first when needed.
backend::ActionCall select_only_child_call(Proxy selection, int32_t index);
// Replaces the first text selection, or adds one when there is none.
backend::ActionCall select_text_call(Proxy text, int32_t start, int32_t end);
backend::ActionCall do_action_call(Proxy action, int32_t index);
// Component.GrabFocus: moves the keyboard focus to the object.
backend::ActionCall grab_focus_call(Proxy component);

}  // namespace linux_backend
