// Rectangle intersection, subtraction and the coverage test.
#include "backend/rect_cover.h"

#include <algorithm>
#include <cstdint>

namespace backend {
namespace {

using wire::ScreenRect;

// Pixel coordinates end at the top of the 32-bit range, so a far edge is
// clamped there: every strip computed from clamped edges stays representable.
constexpr int64_t kEdgeLimit = int64_t{INT32_MAX} + 1;

int64_t far_edge(int32_t start, int32_t length) {
    return std::min(int64_t{start} + length, kEdgeLimit);
}

}  // namespace

std::optional<ScreenRect> intersect_rect(const ScreenRect& a, const ScreenRect& b) {
    int64_t left = std::max(a.x, b.x);
    int64_t top = std::max(a.y, b.y);
    int64_t right = std::min(far_edge(a.x, a.width), far_edge(b.x, b.width));
    int64_t bottom = std::min(far_edge(a.y, a.height), far_edge(b.y, b.height));
    if (right - left <= 0 || bottom - top <= 0) return std::nullopt;
    return ScreenRect{static_cast<int32_t>(left), static_cast<int32_t>(top),
                      static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top)};
}

std::vector<ScreenRect> subtract_rect(const ScreenRect& a, const ScreenRect& b) {
    std::optional<ScreenRect> hit = intersect_rect(a, b);
    if (!hit) return {a};
    const ScreenRect& i = *hit;
    int64_t a_right = far_edge(a.x, a.width);
    int64_t a_bottom = far_edge(a.y, a.height);
    int64_t i_right = int64_t{i.x} + i.width;
    int64_t i_bottom = int64_t{i.y} + i.height;

    std::vector<ScreenRect> out;
    out.reserve(4);
    auto keep = [&out](int64_t x, int64_t y, int64_t w, int64_t h) {
        if (w > 0 && h > 0) {
            out.push_back({static_cast<int32_t>(x), static_cast<int32_t>(y),
                           static_cast<int32_t>(w), static_cast<int32_t>(h)});
        }
    };
    keep(a.x, a.y, a.width, int64_t{i.y} - a.y);
    keep(a.x, i_bottom, a.width, a_bottom - i_bottom);
    keep(a.x, i.y, int64_t{i.x} - a.x, i.height);
    keep(i_right, i.y, a_right - i_right, i.height);
    return out;
}

bool rect_fully_covered(const ScreenRect& target, std::span<const ScreenRect> rects) {
    std::vector<ScreenRect> remaining{target};
    std::vector<ScreenRect> next;
    for (const ScreenRect& r : rects) {
        next.clear();
        for (const ScreenRect& piece : remaining) {
            std::vector<ScreenRect> left = subtract_rect(piece, r);
            next.insert(next.end(), left.begin(), left.end());
        }
        remaining.swap(next);
        if (remaining.empty()) return true;
    }
    return false;
}

}  // namespace backend
