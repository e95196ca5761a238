// Pure rules of the background actions.
#include "linux/ops/action_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "linux/backend_texts.h"
#include "linux/atspi/text_offsets.h"
#include "wire/float_text.h"
#include "wire/wire_names.h"

namespace linux_backend {
namespace {

constexpr uint32_t kMaxTogglePresses = 3;

std::string_view toggle_name(wire::ToggleState s) { return wire::names::kToggleState[static_cast<size_t>(s)]; }

backend::ActionCallOutcome unknown_outcome(std::string reason) {
    return backend::ActionCallOutcome{wire::Dispatch::Unknown, std::move(reason), true, {}};
}

uint32_t saturating_end(uint32_t start, uint32_t length) {
    uint32_t end = 0;
    return __builtin_add_overflow(start, length, &end) ? std::numeric_limits<uint32_t>::max() : end;
}

}  // namespace

std::optional<std::string> check_range_value(double value, const ValueRange& range) {
    if (!std::isfinite(range.minimum) || !std::isfinite(range.maximum)) return std::nullopt;
    if (value < range.minimum || value > range.maximum) {
        return texts::value_out_of_range(wire::plain_decimal_text(value), wire::plain_decimal_text(range.minimum),
                                         wire::plain_decimal_text(range.maximum));
    }
    return std::nullopt;
}

std::optional<std::string> check_scroll(const std::optional<ScrollBarInfo>& bar, wire::ScrollDirection direction,
                                        wire::ScrollStep step) {
    using wire::ScrollDirection;
    if (!bar) return texts::pattern_missing(texts::kNoScrollBarValue);
    bool vertical = direction == ScrollDirection::Up || direction == ScrollDirection::Down;
    if (vertical != bar->vertical) return std::string(texts::kWrongScrollDirection);
    if (step == wire::ScrollStep::Page) return std::string(texts::kPageStepUnavailable);
    return std::nullopt;
}

wire::Result<double> scroll_line_value(const ValueRange& range, wire::ScrollDirection direction) {
    using wire::ScrollDirection;
    // A step that is not a number is no step either.
    if (!(range.increment > 0)) return wire::err(std::string(texts::kLineStepUnavailable));
    // Clamping needs ordered, finite bounds and a current value to start from.
    if (!std::isfinite(range.minimum) || !std::isfinite(range.maximum) || range.minimum > range.maximum ||
        !std::isfinite(range.current)) {
        return wire::err(std::string(texts::kScrollRangeInvalid));
    }
    bool forward = direction == ScrollDirection::Down || direction == ScrollDirection::Right;
    double delta = forward ? range.increment : -range.increment;
    double next = std::clamp(range.current + delta, range.minimum, range.maximum);
    if (std::fabs(next - range.current) < std::numeric_limits<double>::epsilon()) {
        return wire::err(std::string(texts::kScrolledToEnd));
    }
    return next;
}

int32_t text_selection_read_end(uint32_t start, uint32_t length, int32_t count) {
    const auto end = static_cast<int32_t>(std::min<uint32_t>(saturating_end(start, length), kMaxI32));
    // A negative count says nothing, and reading to it would fetch the whole
    // text (GetText reads to the end for a negative end): read up to the
    // selection's end instead.
    return count < 0 ? end : std::min(count, end);
}

wire::Result<std::pair<int32_t, int32_t>> text_selection_offsets(uint32_t start, uint32_t length, int32_t asked,
                                                                 std::string_view text) {
    const uint32_t end = saturating_end(start, length);
    std::optional<int32_t> from = utf16_to_char_offset(text, start);
    std::optional<int32_t> to = from ? utf16_to_char_offset(text, end) : std::nullopt;
    if (!from || !to) return wire::err(texts::text_range_out_of_bounds(start, length, utf16_len(text)));
    if (counts_utf16_units(asked, text)) {
        return std::pair<int32_t, int32_t>{static_cast<int32_t>(std::min(start, kMaxI32)),
                                           static_cast<int32_t>(std::min(end, kMaxI32))};
    }
    return std::pair<int32_t, int32_t>{*from, *to};
}

ActOutcome toggle_until(wire::ToggleState goal, const ToggleRead& read_state, const TogglePress& press,
                        const ToggleReadAfter& read_after_press) {
    auto state = read_state();
    if (!state) return NotDispatched{std::move(state).error()};
    if (*state == goal) return NotDispatched{texts::already_toggled(toggle_name(*state))};
    wire::ToggleState before = *state;
    for (uint32_t presses = 0;;) {
        auto pressed = press();
        if (!pressed) {
            if (presses == 0) return NotDispatched{std::move(pressed).error()};
            return unknown_outcome(std::move(pressed).error());
        }
        if (pressed->dispatch != wire::Dispatch::Submitted || !pressed->returned) return std::move(*pressed);
        auto now = read_after_press(before);
        if (!now) return unknown_outcome(texts::state_unreadable_after_press(now.error()));
        if (*now == goal) return backend::ActionCallOutcome{};
        if (++presses == kMaxTogglePresses) {
            return unknown_outcome(texts::toggle_target_unreached(presses, toggle_name(*now), toggle_name(goal)));
        }
        before = *now;
    }
}

}  // namespace linux_backend
