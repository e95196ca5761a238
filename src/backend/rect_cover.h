// Rectangle intersection and subtraction, and whether a set of rectangles
// covers a rectangle completely.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "wire/screen_rect.h"

namespace backend {

// The overlap of `a` and `b`; none unless it is at least one pixel each way.
std::optional<wire::ScreenRect> intersect_rect(const wire::ScreenRect& a,
                                                const wire::ScreenRect& b);

// Up to four disjoint strips covering `a` minus `b`, in the order top,
// bottom, left, right; just `a` when the two do not overlap.
std::vector<wire::ScreenRect> subtract_rect(const wire::ScreenRect& a,
                                             const wire::ScreenRect& b);

// Whether `rects` together cover every pixel of `target`. An empty list
// covers nothing, not even an empty target.
bool rect_fully_covered(const wire::ScreenRect& target,
                        std::span<const wire::ScreenRect> rects);

}  // namespace backend
