// Rectangle intersection and subtraction, and whether a set of rectangles
// covers a rectangle completely.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "serve/screen_rect.h"

namespace backend {

// The overlap of `a` and `b`; none unless it is at least one pixel each way.
std::optional<serve::ScreenRect> intersect_rect(const serve::ScreenRect& a,
                                                const serve::ScreenRect& b);

// Up to four disjoint strips covering `a` minus `b`, in the order top,
// bottom, left, right; just `a` when the two do not overlap.
std::vector<serve::ScreenRect> subtract_rect(const serve::ScreenRect& a,
                                             const serve::ScreenRect& b);

// Whether `rects` together cover every pixel of `target`. An empty list
// covers nothing, not even an empty target.
bool rect_fully_covered(const serve::ScreenRect& target,
                        std::span<const serve::ScreenRect> rects);

}  // namespace backend
