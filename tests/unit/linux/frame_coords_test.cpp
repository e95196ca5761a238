// Trees of frames whose extents are relative to their window, moved to the
// screen: the window's nodes with the window, a popover's with its surface.
#include <gtest/gtest.h>

#include <limits>

#include "linux/frame_coords.h"

namespace linux_backend {
namespace {

using wire::ScreenPoint;
using wire::ScreenRect;

wire::NodeEntry entry(std::string ref, std::optional<std::string> parent, std::optional<ScreenRect> rect) {
    wire::NodeEntry e;
    e.ref = std::move(ref);
    e.parent_ref = std::move(parent);
    e.rect = rect;
    return e;
}

// A GTK 4.8 window at 460,399 with a menu button whose popover shows in a
// surface of its own at 592,451: the popover reports its button's place.
wire::TreeObservation window_with_popover() {
    wire::TreeObservation t;
    t.nodes = {entry("w", std::nullopt, ScreenRect{0, 0, 360, 240}),
               entry("w.0", "w", ScreenRect{12, 12, 336, 216}),
               entry("w.0.0", "w.0", ScreenRect{270, 154, 78, 34}),
               entry("w.0.0.0", "w.0.0", ScreenRect{270, 154, 97, 70}),
               entry("w.0.0.0.0", "w.0.0.0", ScreenRect{299, 182, 39, 24}),
               entry("w.0.1", "w.0", std::nullopt),
               entry("w.0.2", "w.0", ScreenRect{12, 12, 97, 70})};
    return t;
}

std::vector<std::optional<ScreenRect>> rects(const wire::TreeObservation& t) {
    std::vector<std::optional<ScreenRect>> out;
    for (const auto& e : t.nodes) out.push_back(e.rect);
    return out;
}

// The toolkit says which nodes are popups.
bool popover_node(const std::string& ref) { return ref == "w.0.0.0"; }

TEST(FrameCoordsTest, WindowNodesMoveWithTheWindowAndPopoversWithTheirSurface) {
    const ClientSurface popover{0x42, {592, 451, 97, 70}};
    wire::TreeObservation t = window_with_popover();
    tree_to_screen(t, frame_placement(ScreenPoint{460, 399}), std::span(&popover, 1), popover_node);
    const std::vector<std::optional<ScreenRect>> expected = {
        ScreenRect{460, 399, 360, 240}, ScreenRect{472, 411, 336, 216}, ScreenRect{730, 553, 78, 34},
        ScreenRect{592, 451, 97, 70},   ScreenRect{621, 479, 39, 24},   std::nullopt,
        // The popover's size and its parent's place, but no popup.
        ScreenRect{472, 411, 97, 70}};
    EXPECT_EQ(rects(t), expected);

    // Without the popover's surface on screen everything moves with the window.
    t = window_with_popover();
    tree_to_screen(t, frame_placement(ScreenPoint{460, 399}), {}, popover_node);
    EXPECT_EQ(t.nodes[3].rect, (ScreenRect{730, 553, 97, 70}));
    EXPECT_EQ(t.nodes[4].rect, (ScreenRect{759, 581, 39, 24}));

    // The frame itself is the window even when a surface has its size.
    const ClientSurface same_size{0x43, {0, 0, 360, 240}};
    t = window_with_popover();
    tree_to_screen(t, frame_placement(ScreenPoint{460, 399}), std::span(&same_size, 1),
                   [](const std::string&) { return true; });
    EXPECT_EQ(t.nodes[0].rect, (ScreenRect{460, 399, 360, 240}));

    // A read rooted at the popover starts below its menu button.
    t.nodes = {entry("w.0.0.0", std::nullopt, ScreenRect{270, 154, 97, 70}),
               entry("w.0.0.0.0", "w.0.0.0", ScreenRect{299, 182, 39, 24})};
    t.scope = "w.0.0.0";
    const Placement button{{{460, 399}, std::nullopt}, ScreenRect{270, 154, 78, 34}, nullptr};
    tree_to_screen(t, button, std::span(&popover, 1), popover_node);
    EXPECT_EQ(rects(t), (std::vector<std::optional<ScreenRect>>{ScreenRect{592, 451, 97, 70},
                                                                 ScreenRect{621, 479, 39, 24}}));
}

TEST(FrameCoordsTest, PopoverCandidatesAndMovesHeldAtTheEdges) {
    const ClientSurface popover{7, {592, 451, 97, 70}};
    const std::span<const ClientSurface> one(&popover, 1);
    struct Case {
        const char* what;
        std::optional<ScreenRect> reported, parent;
        bool is_frame;
        bool candidate;
    };
    const Case cases[] = {
        {"at its parent's place", ScreenRect{270, 154, 97, 70}, ScreenRect{270, 154, 78, 34}, false, true},
        {"at 0,0", ScreenRect{0, 0, 97, 70}, std::nullopt, false, true},
        {"the frame", ScreenRect{0, 0, 97, 70}, std::nullopt, true, false},
        {"inside its parent", ScreenRect{271, 154, 97, 70}, ScreenRect{270, 154, 78, 34}, false, false},
        {"another size", ScreenRect{0, 0, 97, 71}, std::nullopt, false, false},
        {"no extents", std::nullopt, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(popover_surface(c.reported, c.parent, c.is_frame, one), c.candidate ? &popover : nullptr);
    }
    EXPECT_EQ(surface_origin(ScreenRect{270, 154, 97, 70}, popover), (NodeOrigin{{322, 297}, 7u}));

    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    EXPECT_EQ(moved_rect(ScreenRect{kMax - 1, kMin + 1, 5, 6}, ScreenPoint{10, -10}), (ScreenRect{kMax, kMin, 5, 6}));
}

}  // namespace
}  // namespace linux_backend

namespace linux_backend {
namespace {

// GTK 4 at 2x: every reported pixel is two on the screen, and the popover's
// surface is twice the size its node reports.
TEST(FrameCoordsTest, ScaledTreesMoveAndGrowToScreenPixels) {
    const ClientSurface popover{0x42, {1184, 902, 194, 140}};
    wire::TreeObservation t = window_with_popover();
    tree_to_screen(t, frame_placement(ScreenPoint{920, 798}, 2), std::span(&popover, 1), popover_node);
    const std::vector<std::optional<ScreenRect>> expected = {
        ScreenRect{920, 798, 720, 480},   ScreenRect{944, 822, 672, 432}, ScreenRect{1460, 1106, 156, 68},
        ScreenRect{1184, 902, 194, 140},  ScreenRect{1242, 958, 78, 48},  std::nullopt,
        ScreenRect{944, 822, 194, 140}};
    EXPECT_EQ(rects(t), expected);
    EXPECT_EQ(placed_rect(ScreenRect{3, 4, 5, 6}, NodeOrigin{{0, 1}, std::nullopt, 2}), (ScreenRect{6, 9, 10, 12}));
}

// LibreOffice Calc (gtk3) in a window whose client area starts at 0,19: the
// GTK container below its 25 px menu bar sits at 0,44, but LibreOffice's own
// root pane reports the container's size at the window's corner, and every
// cell below it 25 px above where it is drawn.
wire::TreeObservation calc_window() {
    wire::TreeObservation t;
    t.nodes = {entry("w", std::nullopt, ScreenRect{0, 0, 1280, 1024}),
               entry("w.0", "w", ScreenRect{0, 19, 1280, 1005}),
               entry("w.0.0", "w.0", ScreenRect{0, 19, 1280, 25}),
               entry("w.0.1", "w.0", ScreenRect{0, 44, 1280, 980}),
               entry("w.0.1.0", "w.0.1", ScreenRect{0, 19, 1280, 980}),
               entry("w.0.1.0.0", "w.0.1.0", ScreenRect{0, 19, 1280, 980}),
               entry("w.0.1.0.0.0", "w.0.1.0.0", ScreenRect{135, 208, 47, 17})};
    return t;
}

TEST(FrameCoordsTest, APaneCountedFromItsWindowsCornerMovesToItsContainer) {
    const ScreenPoint corner{0, 19};
    wire::TreeObservation t = calc_window();
    tree_to_screen(t, screen_placement(corner), {}, popover_node);
    // Only the pane and what lies below it move, and only once: a child of
    // the same size at the same place is not displaced again.
    const std::vector<std::optional<ScreenRect>> expected = {
        ScreenRect{0, 0, 1280, 1024}, ScreenRect{0, 19, 1280, 1005}, ScreenRect{0, 19, 1280, 25},
        ScreenRect{0, 44, 1280, 980}, ScreenRect{0, 44, 1280, 980},  ScreenRect{0, 44, 1280, 980},
        ScreenRect{135, 233, 47, 17}};
    EXPECT_EQ(rects(t), expected);

    // A read rooted at a cell starts where the pane above it put it.
    wire::TreeObservation cell;
    cell.nodes = {entry("w.0.1.0.0.0", std::nullopt, ScreenRect{135, 208, 47, 17})};
    cell.scope = "w.0.1.0.0.0";
    Placement above = screen_placement(corner);
    above.origin.shift = {0, 25};
    above.corner.reset();
    above.reported = ScreenRect{0, 19, 1280, 980};
    tree_to_screen(cell, above, {}, popover_node);
    EXPECT_EQ(cell.nodes[0].rect, (ScreenRect{135, 233, 47, 17}));

    // Without a window corner (a frame of another kind) nothing moves.
    t = calc_window();
    tree_to_screen(t, frame_placement(ScreenPoint{0, 0}), {}, popover_node);
    EXPECT_EQ(rects(t), rects(calc_window()));
}

TEST(FrameCoordsTest, OnlyThatShapeCountsAsADisplacedPane) {
    const ScreenPoint corner{0, 19};
    const ScreenRect parent{0, 44, 1280, 980};
    struct Case {
        const char* what;
        std::optional<ScreenRect> node;
        std::optional<ScreenRect> parent;
        std::optional<ScreenPoint> shift;
    };
    const Case cases[] = {
        {"below a menu bar", ScreenRect{0, 19, 1280, 980}, parent, ScreenPoint{0, 25}},
        {"beside a side bar", ScreenRect{0, 19, 1000, 980}, ScreenRect{280, 19, 1000, 980}, ScreenPoint{280, 0}},
        {"where its parent is", ScreenRect{0, 44, 1280, 980}, parent, std::nullopt},
        {"another size", ScreenRect{0, 19, 1280, 979}, parent, std::nullopt},
        {"not at the corner (a scrolled or sliding page)", ScreenRect{0, 30, 1280, 980}, parent, std::nullopt},
        {"parent above the corner", ScreenRect{0, 19, 1280, 980}, ScreenRect{0, 0, 1280, 980}, std::nullopt},
        {"empty", ScreenRect{0, 19, 0, 0}, ScreenRect{0, 44, 0, 0}, std::nullopt},
        {"no extents", std::nullopt, parent, std::nullopt},
        {"no parent extents", ScreenRect{0, 19, 1280, 980}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(displaced_pane_shift(c.node, c.parent, corner), c.shift) << c.what;
    }
    EXPECT_EQ(displaced_pane_shift(ScreenRect{0, 19, 1280, 980}, parent, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace linux_backend
