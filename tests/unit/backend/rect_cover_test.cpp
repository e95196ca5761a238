#include "backend/rect_cover.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <set>
#include <utility>

namespace backend {
namespace {

using wire::ScreenRect;
using Rects = std::vector<ScreenRect>;

TEST(IntersectRect, Table) {
    struct Case {
        ScreenRect a, b;
        std::optional<ScreenRect> want;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, {5, 5, 10, 10}, ScreenRect{5, 5, 5, 5}},
        {{0, 0, 10, 10}, {2, 3, 4, 5}, ScreenRect{2, 3, 4, 5}},
        {{0, 0, 10, 10}, {10, 0, 5, 5}, std::nullopt},  // shares an edge only
        {{0, 0, 10, 10}, {0, 10, 5, 5}, std::nullopt},
        {{0, 0, 10, 10}, {-5, -5, 5, 20}, std::nullopt},
        {{0, 0, 0, 10}, {0, 0, 10, 10}, std::nullopt},
        {{0, 0, 10, 10}, {2, 2, -3, 5}, std::nullopt},
        {{-20, -20, 30, 30}, {0, 0, 100, 100}, ScreenRect{0, 0, 10, 10}},
        // Far edges past the 32-bit range must not wrap into an overlap.
        {{INT32_MAX - 5, 0, 100, 10}, {0, 0, 10, 10}, std::nullopt},
        {{INT32_MAX - 5, 0, 100, 10}, {INT32_MAX - 2, 0, 100, 10}, ScreenRect{INT32_MAX - 2, 0, 3, 10}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(intersect_rect(c.a, c.b), c.want)
            << c.a.x << "," << c.a.y << " " << c.a.width << "x" << c.a.height << " & " << c.b.x
            << "," << c.b.y << " " << c.b.width << "x" << c.b.height;
    }
}

TEST(SubtractRect, Table) {
    struct Case {
        const char* name;
        ScreenRect a, b;
        Rects want;
    };
    const ScreenRect a{0, 0, 10, 10};
    const Case cases[] = {
        {"inside the other", a, {-1, -1, 12, 12}, {}},
        {"equal", a, a, {}},
        {"disjoint", a, {20, 20, 5, 5}, {a}},
        {"touching", a, {10, 0, 5, 10}, {a}},
        {"hole in the middle", a, {3, 4, 2, 2},
         {{0, 0, 10, 4}, {0, 6, 10, 4}, {0, 4, 3, 2}, {5, 4, 5, 2}}},
        {"top half", a, {0, 0, 10, 5}, {{0, 5, 10, 5}}},
        {"left strip", a, {-5, 0, 7, 10}, {{2, 0, 8, 10}}},
        {"corner", a, {5, 5, 10, 10}, {{0, 0, 10, 5}, {0, 5, 5, 5}}},
    };
    for (const Case& c : cases) EXPECT_EQ(subtract_rect(c.a, c.b), c.want) << c.name;
}

// Strips must cover exactly a minus b, without overlap, for every placement
// of b around a small a.
TEST(SubtractRect, StripsPartitionTheDifference) {
    const ScreenRect a{2, 3, 5, 4};
    for (int bx = -1; bx <= 8; ++bx)
        for (int by = -1; by <= 8; ++by)
            for (int bw = 0; bw <= 8; bw += 2)
                for (int bh = 1; bh <= 8; bh += 3) {
                    const ScreenRect b{bx, by, bw, bh};
                    auto inside = [](const ScreenRect& r, int x, int y) {
                        return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
                    };
                    std::set<std::pair<int, int>> want, got;
                    for (int x = 0; x < 12; ++x)
                        for (int y = 0; y < 12; ++y)
                            if (inside(a, x, y) && !inside(b, x, y)) want.insert({x, y});
                    size_t count = 0;
                    for (const ScreenRect& s : subtract_rect(a, b))
                        for (int x = s.x; x < s.x + s.width; ++x)
                            for (int y = s.y; y < s.y + s.height; ++y) {
                                got.insert({x, y});
                                ++count;
                            }
                    ASSERT_EQ(got, want) << bx << "," << by << " " << bw << "x" << bh;
                    ASSERT_EQ(count, want.size()) << "strips overlap";
                }
}

TEST(SubtractRect, StripsBeyondTheRangeStayRepresentable) {
    // The bottom strip would start past the largest 32-bit coordinate.
    const ScreenRect a{0, INT32_MAX - 10, 10, 100};
    EXPECT_EQ(subtract_rect(a, {0, INT32_MAX - 5, 10, 100}),
              (Rects{{0, INT32_MAX - 10, 10, 5}}));
    EXPECT_EQ(subtract_rect(a, {0, INT32_MAX - 5, 5, 100}),
              (Rects{{0, INT32_MAX - 10, 10, 5}, {5, INT32_MAX - 5, 5, 6}}));
}

TEST(RectFullyCovered, Table) {
    struct Case {
        const char* name;
        ScreenRect target;
        Rects rects;
        bool want;
    };
    const ScreenRect t{0, 0, 10, 10};
    const Case cases[] = {
        {"no rectangles", t, {}, false},
        {"equal", t, {t}, true},
        {"larger", t, {{-5, -5, 50, 50}}, true},
        {"two halves", t, {{0, 0, 5, 10}, {5, 0, 5, 10}}, true},
        {"one pixel left", t, {{0, 0, 5, 10}, {5, 0, 5, 9}}, false},
        {"one pixel left in a corner", t, {{0, 0, 10, 9}, {0, 9, 9, 1}}, false},
        {"four quadrants out of order", t,
         {{5, 5, 5, 5}, {0, 0, 5, 5}, {5, 0, 5, 5}, {0, 5, 5, 5}}, true},
        {"disjoint", t, {{20, 20, 10, 10}}, false},
        {"empty target", {0, 0, 0, 0}, {t}, false},
        {"overlapping patches", t, {{0, 0, 7, 7}, {3, 3, 7, 7}, {0, 5, 5, 5}, {5, 0, 5, 5}}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(rect_fully_covered(c.target, c.rects), c.want) << c.name;
}

}  // namespace
}  // namespace backend
