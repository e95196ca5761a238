// Window capture pieces: ZPixmap conversion, channel masks and pixel layouts
// (pure), the repaint coverage, and against a private Xvfb the hidden parts
// of a capture, the extension check and the pixmap preparation.
#include <gtest/gtest.h>
#include <xcb/composite.h>

#include <cstring>

#include "linux/x11/capture/capture_support.h"
#include "linux/x11/capture/damage_wait.h"
#include "linux/x11/capture/hidden_rects.h"
#include "linux/x11/capture/pixel_read.h"
#include "linux/x11/capture/window_pixmap.h"
#include "linux/x11/capture/zpixmap_rgb.h"
#include "support/xvfb_test.h"

namespace linux_backend::x11 {
namespace {

using Bytes = std::vector<uint8_t>;
using wire::ScreenRect;

TEST(ChannelShift, EightContiguousBitsBelowShift25) {
    const std::pair<uint32_t, std::optional<uint32_t>> cases[] = {
        {0x000000FF, 0},          {0x0000FF00, 8},  {0x00FF0000, 16},
        {0xFF000000, 24},         {0xFFu << 10, 10}, {0x0000FFFF, std::nullopt},
        {0x00000000, std::nullopt}, {0x0000007F, std::nullopt}, {0x000001FE, 1},
        {0x00FF00FF, std::nullopt}, {0x1FE00000, 21},
    };
    for (auto [mask, shift] : cases) EXPECT_EQ(channel_shift(mask), shift) << std::hex << mask;
}

TEST(ZpixmapStride, PadRoundsRowsUp) {
    EXPECT_EQ(zpixmap_stride(32, 1), 4u);
    EXPECT_EQ(zpixmap_stride(64, 1), 8u);
    EXPECT_EQ(zpixmap_stride(64, 3), 16u);
    EXPECT_EQ(zpixmap_stride(8, 5), 20u);
    EXPECT_EQ(zpixmap_stride(4, 5), 20u);  // pads below a byte count as 8
    // Large windows: no 32-bit overflow on the way.
    EXPECT_EQ(zpixmap_stride(32, 0xFFFFFFFF), uint64_t{0xFFFFFFFF} * 4);
}

TEST(ConvertZpixmapRgb, Table) {
    struct Case {
        const char* name;
        PixelLayout layout;
        Bytes data;
        uint32_t width, height;
        Bytes want;
    };
    const PixelLayout lsb{32, 16, 8, 0, false};
    const Case cases[] = {
        {"LSB first, red in the third byte", lsb,
         {0x30, 0x20, 0x10, 0xEE, 0x03, 0x02, 0x01, 0x00}, 2, 1,
         {0x10, 0x20, 0x30, 0x01, 0x02, 0x03}},
        {"MSB first reverses each pixel's bytes", {32, 16, 8, 0, true},
         {0xEE, 0x10, 0x20, 0x30}, 1, 1, {0x10, 0x20, 0x30}},
        {"red in the lowest byte", {32, 0, 8, 16, false}, {0x10, 0x20, 0x30, 0x00}, 1, 1,
         {0x10, 0x20, 0x30}},
        {"channels in the top three bytes, MSB first", {32, 24, 16, 8, true},
         {0x10, 0x20, 0x30, 0x00}, 1, 1, {0x10, 0x20, 0x30}},
        {"odd shift", {32, 10, 2, 20, false},
         // value 0x0AB5_2E0C: red (>>10) 0x4B, green (>>2) 0x83, blue (>>20) 0xAB.
         {0x0C, 0x2E, 0xB5, 0x0A}, 1, 1, {0x4B, 0x83, 0xAB}},
        {"pad 64: a one-pixel row takes 8 bytes", {64, 16, 8, 0, false},
         {1, 2, 3, 0, 9, 9, 9, 9, 4, 5, 6, 0, 9, 9, 9, 9}, 1, 2, {3, 2, 1, 6, 5, 4}},
        {"longer data than needed is fine", lsb, {1, 2, 3, 0, 7, 7}, 1, 1, {3, 2, 1}},
    };
    for (const Case& c : cases) {
        auto got = convert_zpixmap_rgb(c.layout, c.data, c.width, c.height);
        ASSERT_TRUE(got) << c.name << ": " << got.error();
        EXPECT_EQ(*got, c.want) << c.name;
    }
}

TEST(ConvertZpixmapRgb, ShortDataIsRefused) {
    const Bytes data(4 * 3 * 2 - 1);
    auto got = convert_zpixmap_rgb({32, 16, 8, 0, false}, data, 3, 2);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "capture_failed: 像素数据 23 字节，3×2 需要 24");
    // One pixel wide with pad 64: two rows need 16 bytes.
    got = convert_zpixmap_rgb({64, 16, 8, 0, false}, Bytes(12), 1, 2);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "capture_failed: 像素数据 12 字节，1×2 需要 16");
}

// A connection set-up block with one screen, built in memory.
class FakeSetup {
public:
    struct Format {
        uint8_t depth, bits_per_pixel, scanline_pad;
    };
    struct Visual {
        uint8_t depth;
        uint32_t id, red, green, blue;
    };

    FakeSetup(std::vector<Format> formats, std::vector<Visual> visuals, bool msb_first) {
        xcb_setup_t setup{};
        setup.status = 1;
        setup.roots_len = 1;
        setup.pixmap_formats_len = static_cast<uint8_t>(formats.size());
        setup.image_byte_order = msb_first ? XCB_IMAGE_ORDER_MSB_FIRST : XCB_IMAGE_ORDER_LSB_FIRST;
        append(setup);
        for (const Format& f : formats) {
            xcb_format_t x{};
            x.depth = f.depth;
            x.bits_per_pixel = f.bits_per_pixel;
            x.scanline_pad = f.scanline_pad;
            append(x);
        }
        std::vector<uint8_t> depths;
        for (const Visual& v : visuals) {
            if (std::find(depths.begin(), depths.end(), v.depth) == depths.end()) depths.push_back(v.depth);
        }
        xcb_screen_t screen{};
        screen.allowed_depths_len = static_cast<uint8_t>(depths.size());
        append(screen);
        for (uint8_t depth : depths) {
            xcb_depth_t d{};
            d.depth = depth;
            for (const Visual& v : visuals) d.visuals_len += v.depth == depth;
            append(d);
            for (const Visual& v : visuals) {
                if (v.depth != depth) continue;
                xcb_visualtype_t t{};
                t.visual_id = v.id;
                t._class = XCB_VISUAL_CLASS_TRUE_COLOR;
                t.red_mask = v.red;
                t.green_mask = v.green;
                t.blue_mask = v.blue;
                append(t);
            }
        }
    }

    const xcb_setup_t* get() const { return reinterpret_cast<const xcb_setup_t*>(words_.data()); }

private:
    template <class T>
    void append(const T& value) {
        static_assert(sizeof(T) % 4 == 0);
        const size_t at = words_.size();
        words_.resize(at + sizeof(T) / 4);
        std::memcpy(words_.data() + at, &value, sizeof(T));
    }
    std::vector<uint32_t> words_;
};

TEST(PixelLayout, Table) {
    const std::vector<FakeSetup::Format> formats = {{1, 1, 32}, {16, 16, 32}, {24, 32, 32}, {32, 32, 64}};
    const std::vector<FakeSetup::Visual> visuals = {
        {24, 0x21, 0xFF0000, 0xFF00, 0xFF},   {16, 0x22, 0xF800, 0x7E0, 0x1F},
        {24, 0x23, 0xFF, 0xFF00, 0xFF0000},   {32, 0x24, 0xFF000000, 0xFF0000, 0xFF00},
        {24, 0x25, 0xFFFF00, 0xFF, 0},        {24, 0x26, 0xFF0000, 0, 0xFF},
    };
    struct Case {
        uint8_t depth;
        uint32_t visual;
        bool msb_first;
        std::optional<PixelLayout> want;
        std::string refusal;
    };
    const Case cases[] = {
        {24, 0x21, false, PixelLayout{32, 16, 8, 0, false}, ""},
        {24, 0x21, true, PixelLayout{32, 16, 8, 0, true}, ""},
        {24, 0x23, false, PixelLayout{32, 0, 8, 16, false}, ""},
        {32, 0x24, false, PixelLayout{64, 24, 16, 8, false}, ""},
        {16, 0x22, false, std::nullopt, "unsupported_pixel_format: 深度 16 每像素 16 位，只支持 32 位"},
        {15, 0x22, false, std::nullopt, "unsupported_pixel_format: 没有深度 15 的像素格式"},
        {24, 0x99, false, std::nullopt, "unsupported_pixel_format: 未找到视觉 153"},
        {24, 0x25, false, std::nullopt, "unsupported_pixel_format: 颜色掩码 0xffff00 不是 8 位"},
        // The first bad mask is named, in the order red, green, blue.
        {24, 0x26, false, std::nullopt, "unsupported_pixel_format: 颜色掩码 0x0 不是 8 位"},
    };
    for (const Case& c : cases) {
        const FakeSetup setup(formats, visuals, c.msb_first);
        auto got = pixel_layout(setup.get(), c.depth, c.visual);
        if (c.want) {
            ASSERT_TRUE(got) << int{c.depth} << "/" << c.visual << ": " << got.error();
            EXPECT_EQ(got->scanline_pad, c.want->scanline_pad);
            EXPECT_EQ(got->red_shift, c.want->red_shift);
            EXPECT_EQ(got->green_shift, c.want->green_shift);
            EXPECT_EQ(got->blue_shift, c.want->blue_shift);
            EXPECT_EQ(got->msb_first, c.want->msb_first);
        } else {
            ASSERT_FALSE(got) << int{c.depth} << "/" << c.visual;
            EXPECT_EQ(got.error(), c.refusal);
        }
    }
}

TEST(RepaintCoverage, CoversOnceEveryPixelOfEveryRectWasDamaged) {
    const std::vector<ScreenRect> hidden = {{0, 0, 10, 10}, {20, 0, 5, 5}};
    RepaintCoverage coverage(hidden);
    EXPECT_FALSE(coverage.complete());
    EXPECT_FALSE(coverage.add({0, 0, 10, 5}));      // top half of the first
    EXPECT_FALSE(coverage.add({100, 100, 50, 50}));  // elsewhere
    EXPECT_FALSE(coverage.add({0, 5, 9, 5}));       // leaves a column of the first
    EXPECT_FALSE(coverage.add({15, -5, 20, 20}));   // all of the second
    EXPECT_TRUE(coverage.add({9, 0, 1, 10}));
    EXPECT_TRUE(coverage.complete());

    RepaintCoverage one_pixel_short(std::vector<ScreenRect>{{0, 0, 4, 4}});
    EXPECT_FALSE(one_pixel_short.add({0, 0, 4, 3}));
    EXPECT_FALSE(one_pixel_short.add({0, 3, 3, 1}));
    EXPECT_TRUE(one_pixel_short.add({3, 3, 1, 1}));
}

// ---- against a private Xvfb (1280x1024, no window manager) -----------------

class CaptureXvfbTest : public test_support::XvfbTest {
protected:
    static void SetUpTestSuite() { start_server({}); }

    void SetUp() override {
        XvfbTest::SetUp();
        if (!IsSkipped() && !HasFailure()) x_ = &x();
    }

    void TearDown() override {
        if (client_ && client_->ok()) {
            for (xcb_window_t w : made_) client_->destroy(w);
        }
        XvfbTest::TearDown();
    }

    xcb_connection_t* tc() { return client_->connection(); }

    // A mapped top-level window; `background` is a pixel the server paints,
    // or none (the client would have to paint, and never does).
    xcb_window_t window(int16_t wx, int16_t wy, uint16_t w, uint16_t h,
                        std::optional<uint32_t> background, uint16_t border = 0,
                        uint16_t cls = XCB_WINDOW_CLASS_INPUT_OUTPUT, bool map = true) {
        xcb_window_t id = xcb_generate_id(tc());
        uint32_t mask = 0;
        std::vector<uint32_t> values;
        if (background && cls == XCB_WINDOW_CLASS_INPUT_OUTPUT) {
            mask |= XCB_CW_BACK_PIXEL;
            values.push_back(*background);
        }
        mask |= XCB_CW_OVERRIDE_REDIRECT;
        values.push_back(1);
        xcb_create_window(tc(), XCB_COPY_FROM_PARENT, id, client_->root(), wx, wy, w, h,
                          cls == XCB_WINDOW_CLASS_INPUT_ONLY ? 0 : border, cls, XCB_COPY_FROM_PARENT,
                          mask, values.data());
        if (map) xcb_map_window(tc(), id);
        client_->sync();
        made_.push_back(id);
        return id;
    }

    static WindowFrame frame_of(xcb_window_t w, int32_t wx, int32_t wy, int32_t width, int32_t height,
                                uint32_t border = 0) {
        const int32_t b2 = 2 * static_cast<int32_t>(border);
        return {{wx, wy, width + b2, height + b2}, w, border};
    }

    // Whether anyone has redirected `w`, asked from the test's connection.
    bool redirected(xcb_window_t w) {
        const xcb_pixmap_t p = xcb_generate_id(tc());
        xcb_generic_error_t* e = xcb_request_check(tc(), xcb_composite_name_window_pixmap_checked(tc(), w, p));
        if (e != nullptr) {
            std::free(e);
            return false;
        }
        xcb_free_pixmap(tc(), p);
        return true;
    }

    X11State* x_ = nullptr;
    std::vector<xcb_window_t> made_;
};

TEST_F(CaptureXvfbTest, HiddenRects) {
    const xcb_window_t target = window(100, 100, 200, 100, 0x808080);
    window(250, 150, 100, 100, 0xFF0000);                       // covers the lower right
    window(90, 90, 30, 30, 0x00FF00, 2);                         // border counts: 34x34
    window(150, 120, 20, 20, std::nullopt, 0, XCB_WINDOW_CLASS_INPUT_ONLY);  // ignored
    window(120, 120, 20, 20, 0x0000FF, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, false);  // unmapped
    const std::vector<ScreenRect> want = {{250, 150, 50, 50}, {100, 100, 24, 24}};
    EXPECT_EQ(hidden_rects(*x_, target, {100, 100, 200, 100}), want);
    // A crop inside the window sees only what covers the crop.
    EXPECT_EQ(hidden_rects(*x_, target, {100, 130, 100, 20}), std::vector<ScreenRect>{});

    // Windows below do not hide anything; off-screen strips come first.
    const xcb_window_t top = window(1200, 1000, 200, 100, 0x808080);
    const std::vector<ScreenRect> strips = {{1200, 1024, 200, 76}, {1280, 1000, 120, 24}};
    EXPECT_EQ(hidden_rects(*x_, top, {1200, 1000, 200, 100}), strips);
    // A window that is not a child of the root: nothing is known to cover it.
    EXPECT_EQ(hidden_rects(*x_, 0x1234567, {10, 10, 5, 5}), std::vector<ScreenRect>{});
}

TEST_F(CaptureXvfbTest, ExtensionCheckIsMadeOnceAndKept) {
    EXPECT_EQ(check_capture_support(*x_), std::nullopt);
    EXPECT_TRUE(x_->capture_support_known);
    x_->capture_support_error = "kept";
    EXPECT_EQ(check_capture_support(*x_), std::optional<std::string>("kept"));
}

TEST_F(CaptureXvfbTest, PreparingRedirectsOnlyWhatIsNotRedirectedYet) {
    ASSERT_EQ(check_capture_support(*x_), std::nullopt);
    xcb_connection_t* c = x_->connection.get();
    const xcb_window_t w = window(300, 300, 64, 32, 0x123456);
    auto named = name_window_pixmap(c, w);
    ASSERT_TRUE(named);
    EXPECT_EQ(*named, std::nullopt);

    auto first = prepare_window_pixmap(*x_, frame_of(w, 300, 300, 64, 32), {300, 300, 64, 32}, 1000);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->redirected_here);
    auto pixels = read_window_pixels(*x_, frame_of(w, 300, 300, 64, 32), first->pixmap, {310, 301, 2, 1});
    ASSERT_TRUE(pixels) << pixels.error();
    EXPECT_EQ(*pixels, (Bytes{0x12, 0x34, 0x56, 0x12, 0x34, 0x56}));
    xcb_free_pixmap(c, first->pixmap);

    auto again = prepare_window_pixmap(*x_, frame_of(w, 300, 300, 64, 32), {300, 300, 64, 32}, 1000);
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(again->redirected_here);
    xcb_free_pixmap(c, again->pixmap);

    // Redirected by another client (as a compositing manager would): taken as is.
    const xcb_window_t composited = window(400, 300, 10, 10, 0x000000);
    xcb_composite_redirect_window(tc(), composited, XCB_COMPOSITE_REDIRECT_MANUAL);
    client_->sync();
    auto theirs = prepare_window_pixmap(*x_, frame_of(composited, 400, 300, 10, 10), {400, 300, 10, 10}, 0);
    ASSERT_TRUE(theirs) << theirs.error();
    EXPECT_FALSE(theirs->redirected_here);
    xcb_free_pixmap(c, theirs->pixmap);

    // A window that is gone.
    auto gone = prepare_window_pixmap(*x_, frame_of(0x1234567, 0, 0, 5, 5), {0, 0, 5, 5}, 0);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "capture_failed: 取得窗口 pixmap 失败 X 错误 3");
}

TEST_F(CaptureXvfbTest, OffScreenPartsWaitForTheirRepaint) {
    ASSERT_EQ(check_capture_support(*x_), std::nullopt);
    xcb_connection_t* c = x_->connection.get();
    // The server paints a background pixel into the parts that come into view
    // of the pixmap: the wait ends as soon as DAMAGE reports them.
    const xcb_window_t painted = window(1250, 1000, 60, 40, 0x00AA00, 1);
    const WindowFrame pf = frame_of(painted, 1250, 1000, 60, 40, 1);
    auto ok = prepare_window_pixmap(*x_, pf, pf.rect, 2000);
    ASSERT_TRUE(ok) << ok.error();
    auto pixels = read_window_pixels(*x_, pf, ok->pixmap, {1300, 1030, 1, 1});
    ASSERT_TRUE(pixels) << pixels.error();
    EXPECT_EQ(*pixels, (Bytes{0x00, 0xAA, 0x00}));
    xcb_free_pixmap(c, ok->pixmap);

    // Without a background and without a client that paints, nothing comes.
    const xcb_window_t blank = window(1250, 900, 60, 40, std::nullopt);
    const WindowFrame bf = frame_of(blank, 1250, 900, 60, 40);
    auto refused = prepare_window_pixmap(*x_, bf, bf.rect, 50);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "capture_incomplete: 窗口被遮挡或位于屏幕外的部分在 50 ms 内未完成重绘，未采集图像");
    sync_connection(c);
    EXPECT_FALSE(redirected(blank));
    // Its on-screen part alone needs no wait.
    auto visible = prepare_window_pixmap(*x_, bf, {1250, 900, 30, 40}, 0);
    ASSERT_TRUE(visible) << visible.error();
    xcb_free_pixmap(c, visible->pixmap);
    EXPECT_TRUE(redirected(blank));
}

}  // namespace
}  // namespace linux_backend::x11
