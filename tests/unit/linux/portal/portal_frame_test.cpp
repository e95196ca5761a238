// From a PipeWire buffer to packed RGB: formats, the visible region, the
// checked copy and the buffers that are skipped or refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "backend/fill_text.h"
#include "linux/portal/frame_convert.h"

namespace linux_backend::portal {
namespace {

TEST(PortalFrame, EveryFourChannelFormatHasItsOffsets) {
    struct Case {
        uint32_t format;
        std::optional<ChannelOffsets> offsets;
    } cases[] = {
        {7, ChannelOffsets{0, 1, 2}},  {8, ChannelOffsets{2, 1, 0}},  {9, ChannelOffsets{1, 2, 3}},
        {10, ChannelOffsets{3, 2, 1}}, {11, ChannelOffsets{0, 1, 2}}, {12, ChannelOffsets{2, 1, 0}},
        {13, ChannelOffsets{1, 2, 3}}, {14, ChannelOffsets{3, 2, 1}}, {6, std::nullopt},
        {15, std::nullopt},            {0, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(channel_offsets(c.format), c.offsets) << c.format;
}

TEST(PortalFrame, TheVisibleRegionIsAUsableCropClippedToTheFrame) {
    // `cut`: the stream edges the region reaches, which a window larger than
    // the stream runs past; a whole frame says nothing of that.
    struct Case {
        std::optional<pw::MetaRegion> crop;
        CropRect expected;
        StreamEdges cut;
    } cases[] = {
        {pw::MetaRegion{100, 50, 400, 300}, {100, 50, 400, 300}, {}},
        {pw::MetaRegion{1800, 1000, 400, 300}, {1800, 1000, 120, 80}, {true, true}},  // clipped
        {pw::MetaRegion{0, 0, 1920, 306}, {0, 0, 1920, 306}, {true, false}},          // as wide as the stream
        {pw::MetaRegion{0, 0, 700, 1080}, {0, 0, 700, 1080}, {false, true}},
        {pw::MetaRegion{0, 0, 0, 300}, {0, 0, 1920, 1080}, {}},             // width 0
        {pw::MetaRegion{-1, 0, 10, 10}, {0, 0, 1920, 1080}, {}},
        {pw::MetaRegion{0, 0, 0x80000000u, 10}, {0, 0, 1920, 1080}, {}},    // negative as a signed value
        {pw::MetaRegion{1920, 0, 10, 10}, {0, 0, 1920, 1080}, {}},          // starts beyond the frame
        {pw::MetaRegion{0, 1080, 10, 10}, {0, 0, 1920, 1080}, {}},
        {std::nullopt, {0, 0, 1920, 1080}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crop ? std::to_string(c.crop->x) + "," + std::to_string(c.crop->y) : "none");
        const CropRect region = visible_region(c.crop ? &*c.crop : nullptr, 1920, 1080);
        EXPECT_EQ(region, c.expected);
        EXPECT_EQ(cut_edges(region, 1920, 1080), c.cut);
    }
}

// A frame whose pixel (x, y) is {x, y, 7, 9} in byte order.
std::vector<uint8_t> pattern(uint32_t width, uint32_t height, uint32_t stride) {
    std::vector<uint8_t> data(size_t{stride} * height, 0xee);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &data[size_t{y} * stride + x * 4];
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = 7, p[3] = 9;
        }
    }
    return data;
}

TEST(PortalFrame, CropToRgbCopiesTheRegionAndRefusesShortData) {
    std::vector<uint8_t> data = pattern(8, 6, 40);
    auto rgb = crop_to_rgb(data.data(), data.size(), 40, CropRect{2, 1, 3, 2}, ChannelOffsets{2, 1, 0});
    ASSERT_TRUE(rgb) << rgb.error();
    EXPECT_EQ(*rgb, (std::vector<uint8_t>{7, 1, 2, 7, 1, 3, 7, 1, 4, 7, 2, 2, 7, 2, 3, 7, 2, 4}));

    struct Bad {
        size_t length;
        uint64_t stride;
        CropRect rect;
        std::string text;
    } bad[] = {
        // The last row needs (y + height - 1) * stride + (x + width) * 4 bytes.
        {219, 40, {2, 1, 3, 5}, "capture_failed: 帧数据 219 字节，裁剪区 3×5 需要 220"},
        {240, 16, {2, 1, 3, 2}, "capture_failed: 帧数据 240 字节，裁剪区 3×2 需要 52"},  // stride below the row
        {240, 40, {0, 0, 0, 2}, "capture_failed: 帧数据 240 字节，裁剪区 0×2 需要 40"},
        {240, 40, {0, 0, 2, 0}, "capture_failed: 帧数据 240 字节，裁剪区 2×0 需要 8"},
        // Sizes from a peer that would overflow 64 bits saturate instead of wrapping.
        {240, uint64_t{1} << 62, {0, 0, 1, 0xffffffffu},
         "capture_failed: 帧数据 240 字节，裁剪区 1×4294967295 需要 18446744073709551615"},
    };
    EXPECT_TRUE(crop_to_rgb(data.data(), 220, 40, CropRect{2, 1, 3, 5}, ChannelOffsets{0, 1, 2}));  // just enough
    for (const Bad& b : bad) {
        auto r = crop_to_rgb(data.data(), b.length, b.stride, b.rect, ChannelOffsets{0, 1, 2});
        ASSERT_FALSE(r) << b.text;
        EXPECT_EQ(r.error(), b.text);
    }
}

// One buffer in the layout PipeWire hands out.
struct FakeBuffer {
    std::vector<uint8_t> memory;
    pw::Chunk chunk{};
    pw::Data data{};
    pw::MetaHeaderHead header{0};
    uint8_t header_rest[28] = {};
    pw::MetaRegion crop{};
    std::vector<pw::Meta> metas;
    pw::Buffer buffer{};

    FakeBuffer(uint32_t width, uint32_t height, uint32_t stride) : memory(pattern(width, height, stride)) {
        chunk = pw::Chunk{0, uint32_t(memory.size()), int32_t(stride), 0};
        data.maxsize = uint32_t(memory.size());
        data.data = memory.data();
        data.chunk = &chunk;
        metas = {pw::Meta{pw::kMetaHeader, 32, &header}, pw::Meta{pw::kMetaVideoCrop, 16, &crop}};
        relink();
    }
    void relink() {
        buffer = pw::Buffer{uint32_t(metas.size()), 1, metas.data(), &data};
    }
};

std::string describe(const BufferOutcome& o) {
    if (!o) return o.error();
    if (!*o) return "skipped";
    const CapturedFrame& f = **o;
    return "frame " + std::to_string(f.width) + "x" + std::to_string(f.height) + " of " +
           std::to_string(f.full_width) + "x" + std::to_string(f.full_height);
}

TEST(PortalFrame, BuffersAreSkippedRefusedOrConverted) {
    const NegotiatedVideo bgrx{8, 16, 8};
    struct Case {
        const char* name;
        std::function<void(FakeBuffer&)> change;
        NegotiatedVideo video;
        std::string expected;
    } cases[] = {
        {"a whole frame", [](FakeBuffer&) {}, bgrx, "frame 16x8 of 16x8"},
        {"a crop", [](FakeBuffer& b) { b.crop = {2, 3, 5, 4}; }, bgrx, "frame 5x4 of 16x8"},
        {"a crop of width 0", [](FakeBuffer& b) { b.crop = {2, 3, 0, 4}; }, bgrx, "frame 16x8 of 16x8"},
        {"a corrupted header", [](FakeBuffer& b) { b.header.flags = pw::kMetaHeaderFlagCorrupted; }, bgrx,
         "skipped"},
        {"other header flags", [](FakeBuffer& b) { b.header.flags = 1 | 4; }, bgrx, "frame 16x8 of 16x8"},
        {"a header too small to read", [](FakeBuffer& b) {
             b.header.flags = pw::kMetaHeaderFlagCorrupted;
             b.metas[0].size = 3;
         }, bgrx, "frame 16x8 of 16x8"},
        {"a corrupted chunk", [](FakeBuffer& b) { b.chunk.flags = 1; }, bgrx, "skipped"},
        {"an empty chunk", [](FakeBuffer& b) { b.chunk.size = 0; }, bgrx, "skipped"},
        {"no chunk", [](FakeBuffer& b) { b.data.chunk = nullptr; }, bgrx, "skipped"},
        {"no data blocks", [](FakeBuffer& b) { b.buffer.n_datas = 0; }, bgrx, "skipped"},
        {"an unmapped block", [](FakeBuffer& b) { b.data.data = nullptr; }, bgrx,
         "capture_failed: 缓冲区未映射到内存（合成器提供的是 DMA-BUF）"},
        {"a format outside 7 to 14", [](FakeBuffer&) {}, NegotiatedVideo{15, 16, 8},
         "capture_failed: 协商得到的像素格式 15 不是 8 位四通道"},
        {"a larger negotiated size than the memory", [](FakeBuffer&) {}, NegotiatedVideo{8, 16, 9},
         "capture_failed: 帧数据 512 字节，裁剪区 16×9 需要 576"},
        {"an offset past the size", [](FakeBuffer& b) { b.chunk.offset = 64; }, bgrx,
         "capture_failed: 帧数据 448 字节，裁剪区 16×8 需要 512"},
        {"an offset taken modulo the size", [](FakeBuffer& b) { b.chunk.offset = 512; }, bgrx,
         "frame 16x8 of 16x8"},
    };
    for (const Case& c : cases) {
        FakeBuffer b(16, 8, 64);
        c.change(b);
        EXPECT_EQ(describe(frame_from_buffer(b.buffer, c.video)), c.expected) << c.name;
    }
}

const CapturedFrame* frame_of(const BufferOutcome& o) { return o && *o ? &**o : nullptr; }

TEST(PortalFrame, ConvertedPixelsComeFromTheRegionWithTheFormatsOffsets) {
    FakeBuffer b(16, 8, 72);
    b.crop = {3, 2, 2, 2};
    BufferOutcome o = frame_from_buffer(b.buffer, NegotiatedVideo{8, 16, 8});  // BGRx
    const CapturedFrame* f = frame_of(o);
    ASSERT_NE(f, nullptr) << describe(o);
    EXPECT_EQ(f->pixels, (std::vector<uint8_t>{7, 2, 3, 7, 2, 4, 7, 3, 3, 7, 3, 4}));

    // A stride of 0 is taken as four bytes a pixel.
    FakeBuffer tight(16, 8, 64);
    tight.chunk.stride = 0;
    tight.crop = {0, 1, 1, 1};
    o = frame_from_buffer(tight.buffer, NegotiatedVideo{14, 16, 8});  // ABGR
    f = frame_of(o);
    ASSERT_NE(f, nullptr) << describe(o);
    EXPECT_EQ(f->pixels, (std::vector<uint8_t>{9, 7, 1}));
}

// BGRx pixels drawn as text, one character a pixel: '.' transparent,
// 's' a shadow (black at a quarter), 'r' a rounded corner under half,
// 'o' an outline where a shadow meets it, '#' the window, 'f' colour with a zero fourth byte (filler, not coverage).
std::vector<uint8_t> draw(const std::vector<std::string>& rows) {
    std::vector<uint8_t> out;
    for (const std::string& row : rows) {
        for (char c : row) {
            switch (c) {
                case '.': out.insert(out.end(), {0, 0, 0, 0}); break;
                case 's': out.insert(out.end(), {0, 0, 0, 60}); break;
                case 'r': out.insert(out.end(), {50, 50, 50, 100}); break;
                case 'o': out.insert(out.end(), {0, 0, 0, 137}); break;
                case '#': out.insert(out.end(), {200, 210, 220, 255}); break;
                default: out.insert(out.end(), {50, 100, 200, 0}); break;
            }
        }
    }
    return out;
}

TEST(PortalFrame, TheOpaqueBodyLeavesOutShadowsButNotFillerBytes) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        CropRect want;
    } cases[] = {
        {"a shadow on every side", {"......", ".ssss.", ".s##s.", ".s##s.", ".ssss.", "......"}, {2, 2, 2, 2}},
        {"rounded corners belong to the body", {"sssss", "sr#rs", "s###s", "sssss"}, {1, 1, 3, 2}},
        {"an outline under the window does not", {"s##s", "s##s", "oooo", "ssss"}, {1, 0, 2, 2}},
        {"an opaque frame is whole", {"###", "###"}, {0, 0, 3, 2}},
        {"nothing opaque keeps the whole frame", {"sss", "s.s"}, {0, 0, 3, 2}},
        {"a zero fourth byte under colour is filler", {"fff", "fff"}, {0, 0, 3, 2}},
        {"filler in the margin keeps the whole frame", {"ss..", "s##f", "ss.."}, {0, 0, 4, 3}},
        {"an uneven body is bounded", {"..#..", ".###.", "..#.."}, {1, 0, 3, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto width = uint32_t(c.rows[0].size());
        const auto height = uint32_t(c.rows.size());
        std::vector<uint8_t> pixels = draw(c.rows);
        EXPECT_EQ(opaque_body(pixels.data(), uint64_t{width} * 4, CropRect{0, 0, width, height}, ChannelOffsets{2, 1, 0}),
                  c.want);
    }
    // Within a crop of a larger buffer, relative to the crop.
    std::vector<uint8_t> buffer = draw({"######", "#....#", "#.s#.#", "#....#"});
    EXPECT_EQ(opaque_body(buffer.data(), 24, CropRect{1, 1, 4, 3}, ChannelOffsets{2, 1, 0}), (CropRect{2, 1, 1, 1}));
}

TEST(FillText, PlaceholdersAreFilledInOrderOnce) {
    EXPECT_EQ(backend::fill_text("{}在 {} ms 内没有响应", {"创建会话", "200"}), "创建会话在 200 ms 内没有响应");
    EXPECT_EQ(backend::fill_text("a {} b", {"{}"}), "a {} b");
    EXPECT_EQ(backend::fill_text("{}{}{}", {"x"}), "x{}{}");
    EXPECT_EQ(backend::fill_text("none", {"x"}), "none");
}

}  // namespace
}  // namespace linux_backend::portal
