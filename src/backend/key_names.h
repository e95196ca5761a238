// The key names that "press_key" accepts, their X keysyms, and the steps of
// a key chord. Shared by the X11 and the portal input sinks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/input_step.h"
#include "wire/request.h"

namespace backend {

// The ASCII-lower-cased name when it is a key name a caller may give.
std::optional<std::string> normalize_key_name(std::string_view text);

// The keysym of a lower-cased key name or modifier name.
std::optional<uint32_t> key_name_to_keysym(std::string_view name);

// "ctrl", "alt", "shift", "meta", in the given order, duplicates kept.
std::vector<std::string> modifier_names(const std::vector<wire::KeyModifier>& modifiers);

// Modifiers pressed in order, the key pressed and released, the modifiers
// released in reverse order.
std::vector<InputStep> key_chord_steps(const std::string& key, const std::vector<std::string>& modifiers);

}  // namespace backend
