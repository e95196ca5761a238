// How each kind of action is carried out. The kinds' table (wire name,
// decoder, class) is in action_decode.cpp: a new kind is a row there and a
// case in its executor.
#pragma once

#include <cstdint>

#include "wire/request.h"

namespace wire {

// Background kinds go through accessibility calls; the others (the
// foreground kinds) through synthesized pointer or keyboard input or through
// the window manager.
enum class ActionClass : uint8_t { Background, Pointer, Keyboard, Window };

ActionClass action_class(const ActionSpec& a);

inline bool is_foreground_kind(const ActionSpec& a) { return action_class(a) != ActionClass::Background; }
// The only kinds that may name a screen point.
inline bool is_pointer_kind(const ActionSpec& a) { return action_class(a) == ActionClass::Pointer; }
// These act on the focused control, so they need no target.
inline bool is_keyboard_kind(const ActionSpec& a) { return action_class(a) == ActionClass::Keyboard; }
inline bool is_window_kind(const ActionSpec& a) { return action_class(a) == ActionClass::Window; }

}  // namespace wire
