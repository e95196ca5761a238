// Frame ids, frame-to-window association, the window list's entries, target
// id checks and the text decoding of window properties.
#include <gtest/gtest.h>

#include "support/fake_frame_source.h"
#include "linux/associate.h"
#include "linux/target_resolution.h"
#include "linux/x11/property_text.h"
#include "linux/x11/window_record.h"

namespace linux_backend {
namespace {

using wire::ScreenRect;
using test_support::FakeError;
using test_support::FakeFrames;
using x11::WindowRecord;

// Expected values computed once with an independent FNV-1a in Python.
TEST(FrameIdTest, HashesTheFrameKey) {
    struct Case {
        std::string bus_name, path;
        int64_t id;
    };
    const Case cases[] = {
        {"", "", -735455236727590},
        {"a", "", -1086646154030221},
        {":1.42", "/org/a11y/atspi/accessible/1", -3068746223242788},
        {":1.42", "/org/a11y/atspi/accessible/2", -3069845734870999},
        {":1.7", "/org/a11y/atspi/accessible/root", -2063882240606002},
        {"\xC3\xA9", "/x", -406574253990743},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frame_id(ObjectRef{c.bus_name, c.path}), c.id) << c.bus_name << c.path;
        EXPECT_LT(frame_id(ObjectRef{c.bus_name, c.path}), 0);
    }
    // The key has no separator: only the concatenation counts.
    EXPECT_EQ(frame_id(ObjectRef{":1.4", "2/org/a11y/atspi/accessible/1"}),
              frame_id(ObjectRef{":1.42", "/org/a11y/atspi/accessible/1"}));
}

WindowRecord window(uint32_t id, std::string title, std::optional<ScreenRect> client,
                    std::optional<ScreenRect> frame, uint32_t pid) {
    WindowRecord w;
    w.window = id;
    w.title = std::move(title);
    w.client = client;
    if (frame) w.frame = x11::WindowFrame{*frame, id, 0};
    w.pid = pid;
    return w;
}

FrameRecord frame(std::string path, std::string name, std::optional<ScreenRect> rect, uint32_t pid) {
    return {{":1." + std::to_string(pid), std::move(path)}, std::move(name), rect, pid};
}

// Mutter on Xwayland: a frame window with invisible resize borders around
// a 37-pixel title bar, declared in _NET_FRAME_EXTENTS; GTK 3 reports the
// decorated rect as its frame's extents.
WindowRecord decorated(uint32_t id, std::string title, uint32_t pid) {
    WindowRecord w = window(id, std::move(title), ScreenRect{440, 396, 400, 300}, ScreenRect{430, 351, 420, 357}, pid);
    w.decorated = ScreenRect{440, 359, 400, 337};
    return w;
}

constexpr ScreenRect kClient{101, 70, 300, 200};
constexpr ScreenRect kFrame{100, 50, 302, 221};
constexpr ScreenRect kElsewhere{500, 500, 300, 200};

using A = Association;

TEST(AssociateTest, Table) {
    struct Case {
        const char* what;
        std::vector<WindowRecord> windows;
        std::vector<FrameRecord> frames;
        std::vector<Association> expected;  // per window
        std::vector<size_t> unclaimed;
    };
    const Case cases[] = {
        {"same title and client rect",
         {window(1, "Doc", kClient, kFrame, 10)},
         {frame("/f", "Doc", kClient, 10)},
         {A::unique(0)},
         {}},
        {"frame extents equal the frame rect",
         {window(1, "Doc", kClient, kFrame, 10)},
         {frame("/f", "Doc", kFrame, 10)},
         {A::unique(0)},
         {}},
        {"other title, other place",
         {window(1, "Doc", kClient, kFrame, 10)},
         {frame("/f", "Docs", kClient, 10), frame("/g", "Doc", kElsewhere, 10)},
         {A::none()},
         {0, 1}},
        {"two equal windows, one frame: ambiguous both ways",
         {window(1, "Doc", kClient, kFrame, 10), window(2, "Doc", kClient, kFrame, 10)},
         {frame("/f", "Doc", kClient, 10)},
         {A::ambiguous(2), A::ambiguous(2)},
         {0}},
        {"process narrows both directions",
         {window(1, "Doc", kClient, kFrame, 10), window(2, "Doc", kClient, kFrame, 20)},
         {frame("/f", "Doc", kClient, 20), frame("/g", "Doc", kClient, 10)},
         {A::unique(1), A::unique(0)},
         {}},
        {"a frame of another process picks its own window",
         {window(1, "Doc", kClient, kFrame, 5), window(2, "Doc", kClient, kFrame, 6)},
         {frame("/f", "Doc", kClient, 6)},
         {A::none(), A::unique(0)},
         {}},
        {"frame without extents matches every window of its title",
         {window(1, "Doc", kClient, kFrame, 10), window(2, "Doc", kElsewhere, std::nullopt, 10)},
         {frame("/f", "Doc", std::nullopt, 10)},
         {A::ambiguous(2), A::ambiguous(2)},
         {0}},
        {"window without rects matches every frame of its title",
         {window(1, "Doc", std::nullopt, std::nullopt, 10)},
         {frame("/f", "Doc", kClient, 10), frame("/g", "Doc", kElsewhere, 10)},
         {A::ambiguous(2)},
         {0, 1}},
        {"window without pid is matched among all frames",
         {window(1, "Doc", kClient, kFrame, 0)},
         {frame("/f", "Doc", kClient, 10)},
         {A::unique(0)},
         {}},
        {"two candidates of one process",
         {window(1, "Doc", kClient, kFrame, 10)},
         {frame("/f", "Doc", kClient, 10), frame("/g", "Doc", std::nullopt, 10)},
         {A::ambiguous(2)},
         {0, 1}},
        {"frame extents equal the decorated rect",
         {decorated(1, "Doc", 10)},
         {frame("/f", "Doc", ScreenRect{440, 359, 400, 337}, 10)},
         {A::unique(0)},
         {}},
        {"the decorated rect elsewhere is no match",
         {decorated(1, "Doc", 10)},
         {frame("/f", "Doc", ScreenRect{440, 359, 400, 338}, 10)},
         {A::none()},
         {0}},
        {"a frame at 0,0 with the client's size reports window-relative extents",
         {window(1, "Calc", kClient, kFrame, 10), window(2, "Doc", kElsewhere, kElsewhere, 10)},
         {frame("/f", "Calc", ScreenRect{0, 0, 300, 200}, 10)},
         {A::unique(0), A::none()},
         {}},
        {"two same-titled, same-sized window-relative windows of one process",
         {window(1, "Calc", kClient, kFrame, 10), window(2, "Calc", kElsewhere, kElsewhere, 10)},
         {frame("/f", "Calc", ScreenRect{0, 0, 300, 200}, 10), frame("/g", "Calc", ScreenRect{0, 0, 300, 200}, 10)},
         {A::ambiguous(2), A::ambiguous(2)},
         {0, 1}},
        {"a frame at 0,0 of another process, or of a window without pid",
         {window(1, "Calc", kClient, kFrame, 10), window(2, "Calc", kElsewhere, kElsewhere, 0)},
         {frame("/f", "Calc", ScreenRect{0, 0, 300, 200}, 20)},
         {A::none(), A::none()},
         {0}},
        {"a frame at 0,0 that fits no rect of the window",
         {window(1, "Calc", kClient, kFrame, 10)},
         {frame("/f", "Calc", ScreenRect{0, 0, 120, 200}, 10)},
         {A::none()},
         {0}},
        {"empty titles never match",
         {window(1, "", kClient, kFrame, 10)},
         {frame("/f", "", kClient, 10)},
         {A::none()},
         {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t i = 0; i < c.windows.size(); ++i) {
            Association a = associate_window(i, c.windows, c.frames);
            EXPECT_EQ(a.kind, c.expected[i].kind) << "window " << i;
            EXPECT_EQ(a.value, c.expected[i].value) << "window " << i;
        }
        EXPECT_EQ(unassociated_frames(c.windows, c.frames), c.unclaimed);
    }
}

TEST(WindowRelativeOriginTest, Table) {
    struct Case {
        const char* what;
        std::optional<x11::DrawnMargins> margins;
        std::optional<ScreenRect> frame;
        std::optional<wire::ScreenPoint> origin;
    };
    const x11::DrawnMargins shadow{10, 14, 6, 20};
    const Case cases[] = {
        {"the client's size", std::nullopt, ScreenRect{0, 0, 300, 200}, wire::ScreenPoint{101, 70}},
        {"the frame's size", std::nullopt, ScreenRect{0, 0, 302, 221}, wire::ScreenPoint{100, 50}},
        {"undeclared margins, equal on opposite sides", std::nullopt, ScreenRect{0, 0, 290, 190},
         wire::ScreenPoint{106, 75}},
        {"undeclared margins that cannot be equal", std::nullopt, ScreenRect{0, 0, 291, 190}, std::nullopt},
        {"undeclared margins too wide for a decoration", std::nullopt, ScreenRect{0, 0, 100, 60}, std::nullopt},
        {"larger than the client", std::nullopt, ScreenRect{0, 0, 310, 210}, std::nullopt},
        {"declared margins", shadow, ScreenRect{0, 0, 276, 174}, wire::ScreenPoint{111, 76}},
        {"declared margins that do not fit", shadow, ScreenRect{0, 0, 290, 190}, std::nullopt},
        {"not at 0,0", std::nullopt, ScreenRect{1, 0, 300, 200}, std::nullopt},
        {"empty", std::nullopt, ScreenRect{0, 0, 0, 0}, std::nullopt},
        {"no extents", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowRecord w = window(1, "Calc", kClient, kFrame, 10);
        w.margins = c.margins;
        FrameRecord f = frame("/f", "Calc", c.frame, 10);
        EXPECT_EQ(window_relative_origin(window_side(w), frame_side(f)), c.origin);
        EXPECT_EQ(frame_matches_window(window_side(w), frame_side(f)), c.origin.has_value() || !c.frame);
    }
    // At the screen's corner window-relative and screen extents are the same:
    // nothing to move.
    WindowRecord corner = window(1, "Calc", ScreenRect{0, 0, 300, 200}, ScreenRect{0, 0, 300, 200}, 10);
    FrameRecord f = frame("/f", "Calc", ScreenRect{0, 0, 300, 200}, 10);
    EXPECT_TRUE(frame_matches_window(window_side(corner), frame_side(f)));
    EXPECT_EQ(window_relative_origin(window_side(corner), frame_side(f)), std::nullopt);
}

TEST(WindowEntriesTest, TitledWindowsTopmostFirstThenNamedUnclaimedFrames) {
    std::vector<WindowRecord> windows = {window(11, "A", kClient, kFrame, 10),
                                         window(12, "", kElsewhere, std::nullopt, 10),
                                         window(13, "C", kElsewhere, kElsewhere, 20)};
    windows[2].class_name = "Gedit";
    std::vector<FrameRecord> frames = {frame("/unclaimed", "Palette", std::nullopt, 30),
                                       frame("/a", "A", kFrame, 10),
                                       frame("/unnamed", "", kElsewhere, 30)};
    auto entries = window_entries(windows, frames);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].window, 13);
    EXPECT_EQ(entries[0].class_name, "Gedit");
    EXPECT_EQ(entries[1].window, 11);
    EXPECT_EQ(entries[2].window, frame_id(frames[0].object));
    EXPECT_EQ(entries[2].pid, 30u);
    EXPECT_EQ(entries[2].title, "Palette");
    EXPECT_EQ(entries[2].class_name, "");
}

TEST(PopupFrameCandidatesTest, SameProcessAndExactRectangle) {
    std::vector<FrameRecord> frames = {frame("/menu", "", ScreenRect{10, 20, 100, 50}, 7),
                                       frame("/other-pid", "", ScreenRect{10, 20, 100, 50}, 8),
                                       frame("/no-rect", "", std::nullopt, 7),
                                       frame("/shifted", "", ScreenRect{11, 20, 100, 50}, 7),
                                       frame("/combo", "", ScreenRect{0, 0, 40, 80}, 7)};
    std::vector<ScreenRect> popups = {{0, 0, 40, 80}, {10, 20, 100, 50}};
    EXPECT_EQ(popup_frame_candidates(7, frames, popups), (std::vector<size_t>{0, 4}));
    EXPECT_TRUE(popup_frame_candidates(7, frames, {}).empty());
    // At 2x the extents are logical pixels, rounded outward.
    const std::vector<ScreenRect> drawn = {{21, 40, 199, 100}};
    EXPECT_EQ(popup_frame_candidates(7, frames, drawn, 2), (std::vector<size_t>{0, 3}));
    EXPECT_TRUE(popup_frame_candidates(7, frames, drawn).empty());
}

TEST(GeometryTest, TokenAndRefusals) {
    WindowRecord w = window(5, "t", ScreenRect{1, 21, 0, 0}, ScreenRect{-3, 0, 0, 0}, 0);
    auto g = x11::window_geometry(w, 2);
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(x11::format_geometry_token(g.value()), "-3,0,0,0@96#2");

    w.frame.reset();
    EXPECT_EQ(x11::window_geometry(w, 0).error(), "target_lost: 无法读取窗口几何");
    EXPECT_EQ(x11::require_geometry(w.frame).error(), "target_lost: 无法读取窗口几何");
    w = window(5, "t", std::nullopt, kFrame, 0);
    EXPECT_EQ(x11::window_geometry(w, 0).error(), "target_lost: 无法读取窗口几何");
}

TEST(PropertyTextTest, Decoding) {
    EXPECT_EQ(x11::decode_latin1("\xC9" "cole"), "\xC3\x89" "cole");
    EXPECT_EQ(x11::decode_latin1(std::string_view("a\0\xFF", 3)), std::string("a\0\xC3\xBF", 4));

    struct Utf8Case {
        std::string_view in, out;
    };
    const Utf8Case utf8[] = {
        {"h\xC3\xA9llo", "h\xC3\xA9llo"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        // A truncated sequence is one replacement, then the next character.
        {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
        // Surrogates and overlong forms: each byte on its own.
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Utf8Case& c : utf8) EXPECT_EQ(x11::decode_utf8_lossy(c.in), c.out);

    struct ClassCase {
        std::string_view in, out;
    };
    const ClassCase classes[] = {
        {std::string_view("gedit\0Gedit\0", 12), "Gedit"},
        {std::string_view("\0Gedit\0", 7), "Gedit"},
        {std::string_view("gedit\0", 6), "gedit"},
        {std::string_view("a\0b\0c", 5), "b"},
        {std::string_view("\0\0", 2), ""},
        {"x\xFF", "x\xEF\xBF\xBD"},
    };
    for (const ClassCase& c : classes) EXPECT_EQ(x11::wm_class_name(c.in), c.out);
}

LinuxBackend backend_without_x11() {
    LinuxBackend b;
    b.x11 = wire::err(std::string("no display"));
    return b;
}

TEST(TargetIdTest, WindowIdRangeAndFrameIdsWithoutX11) {
    LinuxBackend b = backend_without_x11();
    FakeFrames fake;
    fake.frames = {frame("/org/a11y/atspi/accessible/1", "Palette", std::nullopt, 30)};
    auto source = fake.source();

    EXPECT_EQ(require_x11_window(b, 4294967295).value(), 4294967295u);
    EXPECT_EQ(require_x11_window(b, 0).value(), 0u);
    EXPECT_EQ(require_x11_window(b, 4294967296).error(),
              "bad_window: 4294967296 不是 X11 窗口号");
    EXPECT_EQ(require_x11_window(b, -5).error(),
              "window_unassociated: 该 frame 没有唯一对应的 X11 窗口，无法采图，也无法执行前台动作"
              "；x11_unavailable: no display");

    // The largest window id is an X11 window id: it gets as far as the X11 step.
    EXPECT_EQ(resolve_target(b, source, 4294967295).error().text,
              "x11_unavailable: no display");
    EXPECT_EQ(resolve_target(b, source, 4294967296).error().text,
              "bad_window: 4294967296 不是 X11 窗口号");

    int64_t id = frame_id(fake.frames[0].object);
    auto resolved = resolve_target(b, source, id);
    ASSERT_TRUE(resolved.ok());
    EXPECT_EQ(resolved.value().frame, fake.frames[0].object);
    EXPECT_EQ(resolved.value().pid, 30u);
    EXPECT_FALSE(resolved.value().window);
    EXPECT_EQ(resolve_target(b, source, id - 1).error().text,
              "target_lost: 编号 " + std::to_string(id - 1) + " 的 frame 已不存在");

    auto chosen = find_frame_by_id(b, source, id);
    ASSERT_TRUE(chosen.ok());
    EXPECT_EQ(chosen.value().index, 0u);

    // Without X11 the window list holds the frames alone.
    auto listed = list_windows(b, source);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed.value().size(), 1u);
    EXPECT_EQ(listed.value()[0].window, id);

    // An unreadable registry fails before the id is looked at.
    fake.registry_error = "读取子节点失败：x";
    EXPECT_EQ(resolve_target(b, source, 4294967296).error().text, "读取子节点失败：x");
    EXPECT_EQ(find_frame_by_id(b, source, id).error(), "读取子节点失败：x");
    EXPECT_EQ(list_windows(b, source).error(), "读取子节点失败：x");
}

}  // namespace
}  // namespace linux_backend

namespace linux_backend {
namespace {

// Measured at 2x on a 2560x1600 screen under openbox: GTK 3 reports its frame
// as the manager's frame divided by 2 and rounded outward; Qt its client
// window divided by 2; GTK 4 the client's size at 0,0.
TEST(ScaledTransformTest, Table) {
    const ScreenRect client{880, 507, 800, 600};
    const ScreenRect wm_frame{879, 487, 802, 625};
    struct Case {
        const char* what;
        std::optional<ScreenRect> frame;
        uint32_t frame_pid;
        std::optional<FrameTransform> expected;
    };
    const Case cases[] = {
        {"GTK 3: the manager's frame halved, nodes from the client's halved place", ScreenRect{439, 243, 402, 313}, 10,
         FrameTransform{{0, 1}, 2}},
        {"Qt: the client halved", ScreenRect{440, 254, 400, 300}, 10, FrameTransform{{0, -1}, 2}},
        {"GTK 4: window-relative and halved", ScreenRect{0, 0, 400, 300}, 10, FrameTransform{{880, 507}, 2}},
        {"3x", ScreenRect{293, 169, 267, 200}, 10, FrameTransform{{1, 0}, 3}},
        {"another process", ScreenRect{440, 254, 400, 300}, 20, std::nullopt},
        {"the sizes at different scales", ScreenRect{440, 254, 400, 200}, 10, std::nullopt},
        {"halved size elsewhere on the screen", ScreenRect{100, 254, 400, 300}, 10, std::nullopt},
        {"a size off by more than a logical pixel", ScreenRect{440, 254, 402, 300}, 10, std::nullopt},
        {"scale 1 is no scale", client, 10, std::nullopt},
        {"empty", ScreenRect{0, 0, 0, 0}, 10, std::nullopt},
        {"no extents", std::nullopt, 10, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WindowRecord w = window(1, "Calc", client, wm_frame, 10);
        const FrameRecord f = frame("/f", "Calc", c.frame, c.frame_pid);
        EXPECT_EQ(scaled_transform(window_side(w), frame_side(f)), c.expected);
        if (c.frame) {
            // At scale 1 the frame matches as equal rects do.
            EXPECT_EQ(frame_matches_window(window_side(w), frame_side(f)), c.expected.has_value() || c.frame == client);
        }
    }
    // A window without pid is never matched by a scale.
    const WindowRecord no_pid = window(1, "Calc", client, wm_frame, 0);
    EXPECT_EQ(scaled_transform(window_side(no_pid), frame_side(frame("/f", "Calc", ScreenRect{440, 254, 400, 300}, 0))),
              std::nullopt);
}

TEST(ScaledTransformTest, TwoWindowsThatFitOneScaledFrameStayUnassociated) {
    using A = Association;
    // The same process shows the same title at 1x size twice the frame's and
    // at half that: the frame fits both, one by a scale.
    const std::vector<WindowRecord> windows = {window(1, "Doc", ScreenRect{880, 508, 800, 600}, std::nullopt, 10),
                                               window(2, "Doc", ScreenRect{440, 254, 400, 300}, std::nullopt, 10)};
    const std::vector<FrameRecord> frames = {frame("/f", "Doc", ScreenRect{440, 254, 400, 300}, 10)};
    EXPECT_EQ(associate_window(0, windows, frames), A::ambiguous(2));
    EXPECT_EQ(associate_window(1, windows, frames), A::ambiguous(2));
    EXPECT_EQ(unassociated_frames(windows, frames), std::vector<size_t>{0});
}

}  // namespace
}  // namespace linux_backend
