#include "backend/capture_plan.h"

#include <gtest/gtest.h>

#include <climits>

namespace backend {
namespace {

using wire::ScreenRect;

TEST(FitToMaxEdge, Table) {
    struct Case {
        uint32_t w, h, max_edge;
        ImageSize want;
    };
    const Case cases[] = {
        {1920, 1080, 1000, {1000, 563}},
        {1080, 1920, 1000, {563, 1000}},
        {1920, 1080, 0, {1920, 1080}},
        {1920, 1080, 1920, {1920, 1080}},
        {1920, 1080, 5000, {1920, 1080}},
        {10000, 1, 100, {100, 1}},  // the short edge never drops below 1
        {4, 2, 2, {2, 1}},
        {3, 3, 2, {2, 2}},
        {UINT32_MAX, UINT32_MAX, 7, {7, 7}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_to_max_edge(c.w, c.h, c.max_edge), c.want)
            << c.w << "x" << c.h << " max " << c.max_edge;
    }
}

TEST(PlanCaptureCrop, Table) {
    struct Case {
        const char* name;
        ScreenRect window;
        std::optional<ScreenRect> region;
        uint32_t max_edge;
        std::optional<CapturePlan> want;
    };
    const ScreenRect win{100, 50, 800, 600};
    const Case cases[] = {
        {"whole window", win, std::nullopt, 0,
         CapturePlan{100, 50, 800, 600, 0, 0, 800, 600, 800, 600}},
        {"whole window scaled", win, std::nullopt, 400,
         CapturePlan{100, 50, 800, 600, 0, 0, 800, 600, 400, 300}},
        {"region inside", win, ScreenRect{150, 70, 200, 100}, 0,
         CapturePlan{150, 70, 200, 100, 50, 20, 200, 100, 200, 100}},
        {"region larger than window", win, ScreenRect{0, 0, 5000, 5000}, 0,
         CapturePlan{100, 50, 800, 600, 0, 0, 800, 600, 800, 600}},
        {"region left of and above", win, ScreenRect{90, 40, 30, 30}, 0,
         CapturePlan{100, 50, 20, 20, 0, 0, 20, 20, 20, 20}},
        {"region past the far corner", win, ScreenRect{850, 600, 500, 500}, 0,
         CapturePlan{850, 600, 50, 50, 750, 550, 50, 50, 50, 50}},
        {"region touching right edge", win, ScreenRect{900, 50, 10, 10}, 0, std::nullopt},
        {"region touching top edge", win, ScreenRect{100, 40, 10, 10}, 0, std::nullopt},
        {"region disjoint", win, ScreenRect{0, 0, 10, 10}, 0, std::nullopt},
        {"empty region", win, ScreenRect{200, 200, 0, 10}, 0, std::nullopt},
        {"negative region", win, ScreenRect{200, 200, -10, 10}, 0, std::nullopt},
        {"zero-width window", ScreenRect{0, 0, 0, 10}, std::nullopt, 0, std::nullopt},
        {"zero-height window", ScreenRect{0, 0, 10, 0}, std::nullopt, 0, std::nullopt},
        {"negative-width window", ScreenRect{0, 0, -10, 10}, std::nullopt, 0, std::nullopt},
        // In 32-bit arithmetic the region's right edge wraps to about -2^31
        // and right - left wraps back to 100: a crop far outside the window.
        {"region edge beyond 32 bits", ScreenRect{-10, 0, 100, 100},
         ScreenRect{INT32_MAX - 47, 0, 100, 100}, 0, std::nullopt},
        {"window edge beyond 32 bits", ScreenRect{INT32_MAX - 10, 0, 100, 100},
         ScreenRect{INT32_MIN, 0, 100, 100}, 0, std::nullopt},
        {"window at the top of the range", ScreenRect{INT32_MAX - 10, 0, 100, 100},
         ScreenRect{INT32_MAX - 5, 10, 1000, 10}, 0,
         CapturePlan{INT32_MAX - 5, 10, 100 - 5, 10, 5, 10, 95, 10, 95, 10}},
        {"whole range", ScreenRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
         ScreenRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 1,
         CapturePlan{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 0, 0, INT32_MAX, INT32_MAX, 1,
                     1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plan_capture_crop(c.window, c.region, c.max_edge), c.want) << c.name;
    }
}

}  // namespace
}  // namespace backend
