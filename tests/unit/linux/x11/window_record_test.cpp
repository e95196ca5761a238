#include "linux/x11/window_record.h"

#include <gtest/gtest.h>

namespace linux_backend::x11 {
namespace {

using wire::ScreenRect;

struct VisibleCase {
    const char* name;
    std::optional<DrawnMargins> margins;
    ScreenRect expected;
};

TEST(WindowGeometry, FrameIsTheVisibleWindowWhenMarginsAreDeclared) {
    // A client-decorated window at 100,50 of 452x352, not reparented.
    const ScreenRect client{100, 50, 452, 352};
    const VisibleCase cases[] = {
        {"no declaration", std::nullopt, client},
        {"all zero", DrawnMargins{0, 0, 0, 0}, client},
        {"shadow margins", DrawnMargins{26, 26, 23, 29}, {126, 73, 400, 300}},
        {"uneven", DrawnMargins{0, 10, 5, 0}, {100, 55, 442, 347}},
        {"nothing left", DrawnMargins{226, 226, 0, 0}, client},
        {"negative", DrawnMargins{-1, 0, 0, 0}, client},
    };
    for (const auto& c : cases) {
        WindowRecord r;
        r.client = client;
        r.frame = WindowFrame{client, 7, 0};
        r.margins = c.margins;
        auto g = window_geometry(r, 0);
        ASSERT_TRUE(g.ok()) << c.name;
        EXPECT_EQ(g->frame, c.expected) << c.name;
        EXPECT_EQ(g->client, client) << c.name;
    }
}

TEST(WindowGeometry, MarginsOutsideTheFrameWindowAreIgnored) {
    WindowRecord r;
    r.client = ScreenRect{100, 50, 452, 352};
    r.frame = WindowFrame{{300, 50, 100, 100}, 7, 0};
    r.margins = DrawnMargins{26, 26, 23, 29};
    EXPECT_EQ(window_geometry(r, 0)->frame, (ScreenRect{300, 50, 100, 100}));
    EXPECT_EQ(format_geometry_token(*window_geometry(r, 3)), "300,50,100,100@96#3");
}

}  // namespace
}  // namespace linux_backend::x11
