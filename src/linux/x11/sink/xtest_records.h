// Turning abstract input steps into XTEST event records, against a snapshot
// of the keyboard mapping.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "backend/input_step.h"

namespace linux_backend::x11 {

// The keyboard mapping as one GetKeyboardMapping reply gave it.
struct KeymapSnapshot {
    std::vector<uint32_t> keysyms;  // row by row, one row per keycode
    uint32_t keysyms_per_keycode = 1;
    uint8_t min_keycode = 8;
};

// One XTEST event: a core event type and its detail; x and y for motion only.
struct XTestRecord {
    int16_t x = 0;
    uint8_t type = 0;
    uint8_t detail = 0;
    int16_t y = 0;
    bool operator==(const XTestRecord&) const = default;
};

inline constexpr uint8_t kKeyPress = 2;
inline constexpr uint8_t kKeyRelease = 3;
inline constexpr uint8_t kButtonPress = 4;
inline constexpr uint8_t kButtonRelease = 5;
inline constexpr uint8_t kMotionNotify = 6;

// The keycode whose unshifted keysym is `keysym`.
std::optional<uint8_t> keysym_to_keycode(const KeymapSnapshot& keymap, uint32_t keysym);

// The records of one step as a pattern sent `repeat` times (a wheel step
// repeats one click), so a large wheel amount is never held in memory.
struct StepRecords {
    std::vector<XTestRecord> pattern;
    uint64_t repeat = 1;
    uint64_t size() const { return pattern.size() * repeat; }
};

// None when a key has no keysym or no keycode.
std::optional<StepRecords> step_records(const KeymapSnapshot& keymap, const backend::InputStep& step);

// The records of one step, written out.
std::optional<std::vector<XTestRecord>> xtest_records(const KeymapSnapshot& keymap, const backend::InputStep& step);

// The core button-state bits (button 1 is 0x100 … button 5 is 0x1000) of
// the buttons these steps press; buttons 6 and 7, the horizontal wheel, have
// none.
uint16_t pressed_button_mask(const KeymapSnapshot& keymap, const std::vector<backend::InputStep>& steps);

}  // namespace linux_backend::x11
