// Rules of the background actions apart from the bus: the range check, the
// scroll arithmetic, the offsets of a text selection and the toggle loop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "linux/ops/act_result.h"
#include "linux/atspi/node_props.h"
#include "wire/request.h"

namespace linux_backend {

// "out_of_range: ..." when `value` lies outside a finite [minimum, maximum];
// no check when either bound is infinite or not a number.
std::optional<std::string> check_range_value(double value, const ValueRange& range);

// The refusal of a scroll before any value is read: no scroll bar, the wrong
// orientation, or a page step.
std::optional<std::string> check_scroll(const std::optional<ScrollBarInfo>& bar, wire::ScrollDirection direction,
                                        wire::ScrollStep step);

// The value one line further in `direction`, clamped to the range, or the
// refusal: no line step, an unusable range, or already at the end.
wire::Result<double> scroll_line_value(const ValueRange& range, wire::ScrollDirection direction);

// How much text to read before placing a selection of `length` UTF-16 units
// at `start`: up to its end (at most 2^31 - 1), no more than a `count` that
// is not negative.
int32_t text_selection_read_end(uint32_t start, uint32_t length, int32_t count);

// The offsets to send for a selection of `length` UTF-16 units at `start` in
// `text`, read up to `asked` characters: character offsets, or the UTF-16
// offsets themselves for an application that counts UTF-16 units. The
// refusal when an end is inside a surrogate pair or past the text.
wire::Result<std::pair<int32_t, int32_t>> text_selection_offsets(uint32_t start, uint32_t length, int32_t asked,
                                                                 std::string_view text);

using ToggleRead = std::function<wire::Result<wire::ToggleState>()>;
// One press through the launcher, or the refusal text when it was not sent.
using TogglePress = std::function<wire::Result<backend::ActionCallOutcome>()>;
// The state after a press that found the control in state `before`: read
// until it has changed, since a toolkit may turn the control after the press
// has answered (GTK 4 turns a switch at the end of its animation), or until
// the wait is over.
using ToggleReadAfter = std::function<wire::Result<wire::ToggleState>(wire::ToggleState before)>;

// Presses until the control reads `goal`, at most 3 times, deciding on each
// further press only after the last one has shown its effect. Refused (not
// dispatched) only while nothing was pressed; afterwards a failure is
// "unknown", since a press may already have taken effect.
ActOutcome toggle_until(wire::ToggleState goal, const ToggleRead& read_state, const TogglePress& press,
                        const ToggleReadAfter& read_after_press);

}  // namespace linux_backend
