// Judging an input sequence by how many of its steps were delivered, and the
// pointer path of a drag.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "backend/input_step.h"
#include "wire/reply.h"
#include "wire/request.h"
#include "wire/result.h"

namespace backend {

struct InputOutcome {
    wire::Dispatch dispatch = wire::Dispatch::NotDispatched;
    std::optional<std::string> reason;
};

InputOutcome input_outcome(uint32_t delivered, uint32_t total);

// What a foreground executor answers: a text when nothing was performed
// (not dispatched), or the judged outcome.
using ExecResult = wire::Result<InputOutcome>;

struct PathPoint {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const PathPoint&) const = default;
};

// Twelve evenly spaced points after the start, the last exactly the end.
std::array<PathPoint, 12> drag_path(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// The wheel turn of a "wheel" action: an amount of 0 turns one click; a
// positive amount scrolls up or right.
InputStep wheel_step(wire::ScrollDirection direction, uint32_t amount);

// The presses and releases of `count` clicks of `button`, after the motion.
std::vector<InputStep> click_steps(wire::MouseButton button, uint32_t count);

}  // namespace backend
