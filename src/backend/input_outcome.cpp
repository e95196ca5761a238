// Input outcomes and drag paths.
#include "backend/input_outcome.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "wire/wire_text.h"

namespace backend {
namespace {

int32_t round_saturating(double v) {
    if (std::isnan(v)) return 0;
    double r = std::round(v);  // half away from zero
    if (r <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(r);
}

}  // namespace

InputOutcome input_outcome(uint32_t delivered, uint32_t total) {
    if (delivered == 0 || total == 0) {
        return {wire::Dispatch::NotDispatched, wire::input_blocked(total)};
    }
    if (delivered < total) {
        return {wire::Dispatch::Unknown, wire::input_partial(total, delivered)};
    }
    return {wire::Dispatch::Submitted, std::nullopt};
}

std::array<PathPoint, 12> drag_path(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // The distance is taken in 64 bits: ends at opposite extremes of the
    // 32-bit range would overflow a 32-bit difference.
    const double dx = static_cast<double>(int64_t{x1} - int64_t{x0});
    const double dy = static_cast<double>(int64_t{y1} - int64_t{y0});
    std::array<PathPoint, 12> path;
    for (int i = 1; i <= 11; ++i) {
        const double f = i / 12.0;
        path[i - 1] = {round_saturating(x0 + std::round(f * dx)), round_saturating(y0 + std::round(f * dy))};
    }
    path[11] = {x1, y1};
    return path;
}

namespace {

// The host's amount is unsigned; a turn larger than the signed range is
// turned as far as that range allows instead of wrapping to the other way.
int32_t wheel_amount(uint32_t amount) {
    if (amount == 0) return 1;
    return static_cast<int32_t>(std::min<uint32_t>(amount, std::numeric_limits<int32_t>::max()));
}

}  // namespace

InputStep wheel_step(wire::ScrollDirection direction, uint32_t amount) {
    const int32_t n = wheel_amount(amount);
    switch (direction) {
        case wire::ScrollDirection::Up: return step::Wheel{n, false};
        case wire::ScrollDirection::Down: return step::Wheel{-n, false};
        case wire::ScrollDirection::Left: return step::Wheel{-n, true};
        case wire::ScrollDirection::Right: return step::Wheel{n, true};
    }
    return step::Wheel{n, false};
}

std::vector<InputStep> click_steps(wire::MouseButton button, uint32_t count) {
    const auto code = static_cast<uint8_t>(button);
    std::vector<InputStep> steps;
    for (uint32_t i = 0; i < count; ++i) {
        steps.emplace_back(step::Button{true, code});
        steps.emplace_back(step::Button{false, code});
    }
    return steps;
}

}  // namespace backend
