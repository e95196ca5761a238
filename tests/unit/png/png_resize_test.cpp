#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "png/resize.h"

namespace png {
namespace {

using Weights = std::vector<std::vector<BoxWeight>>;

TEST(BoxFilterWeights, Table) {
    struct Case {
        uint32_t src, dst;
        Weights want;
    };
    const Case cases[] = {
        {2, 3, {{{0, 1.0f}}, {{0, 0.5f}, {1, 0.5f}}, {{1, 1.0f}}}},
        {4, 2, {{{0, 0.5f}, {1, 0.5f}}, {{2, 0.5f}, {3, 0.5f}}}},
        {3, 3, {{{0, 1.0f}}, {{1, 1.0f}}, {{2, 1.0f}}}},
        {5, 2,
         {{{0, static_cast<float>(1 / 2.5)}, {1, static_cast<float>(1 / 2.5)},
           {2, static_cast<float>(0.5 / 2.5)}},
          {{2, static_cast<float>(0.5 / 2.5)}, {3, static_cast<float>(1 / 2.5)},
           {4, static_cast<float>(1 / 2.5)}}}},
        {1, 2, {{{0, 1.0f}}, {{0, 1.0f}}}},
        {3, 1, {{{0, static_cast<float>(1 / 3.0)}, {1, static_cast<float>(1 / 3.0)},
                 {2, static_cast<float>(1 / 3.0)}}}},
        {0, 2, {{}, {}}},
        {5, 0, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(box_filter_weights(c.src, c.dst), c.want) << c.src << " -> " << c.dst;
    }
}

TEST(BoxFilterWeights, EveryListSumsToOne) {
    for (uint32_t src : {7u, 100u, 1023u, 1920u})
        for (uint32_t dst : {1u, 3u, 99u, 640u, 1000u}) {
            const auto lists = box_filter_weights(src, dst);
            ASSERT_EQ(lists.size(), dst);
            for (const auto& list : lists) {
                double sum = 0;
                for (const BoxWeight& w : list) {
                    EXPECT_LT(w.source, src);
                    sum += w.weight;
                }
                EXPECT_NEAR(sum, 1.0, 1e-5) << src << " -> " << dst;
            }
        }
}

TEST(ResizeRgb, Table) {
    struct Case {
        const char* name;
        std::vector<uint8_t> in;
        uint32_t sw, sh, dw, dh;
        std::vector<uint8_t> want;
    };
    const Case cases[] = {
        {"halves round away from zero", {10, 0, 255, 11, 1, 0, 7, 7, 7, 8, 8, 8}, 4, 1, 2, 1,
         {11, 1, 128, 8, 8, 8}},
        {"upscale 2 to 3", {0, 100, 200, 100, 0, 201}, 2, 1, 3, 1,
         {0, 100, 200, 50, 50, 201, 100, 0, 201}},
        {"2x2 to 1x1", {0, 0, 0, 4, 8, 255, 8, 16, 255, 12, 24, 255}, 2, 2, 1, 1, {6, 12, 191}},
        {"vertical only", {10, 20, 30, 20, 40, 60}, 1, 2, 1, 1, {15, 30, 45}},
        {"zero destination", {1, 2, 3}, 1, 1, 0, 1, {}},
        {"zero source", {}, 0, 1, 1, 1, {}},
        {"short buffer", {1, 2, 3, 4, 5}, 2, 1, 1, 1, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resize_rgb(c.in, c.sw, c.sh, c.dw, c.dh), c.want) << c.name;
    }
}

TEST(ResizeRgb, SameSizeReproducesTheInput) {
    for (auto [w, h] : {std::pair{1u, 1u}, {5u, 3u}, {97u, 41u}}) {
        std::vector<uint8_t> px(size_t{w} * h * 3);
        uint32_t s = 7;
        for (uint8_t& v : px) v = static_cast<uint8_t>((s = s * 1103515245u + 12345u) >> 23);
        EXPECT_EQ(resize_rgb(px, w, h, w, h), px) << w << "x" << h;
    }
}

// Bands of output rows on several threads give the bytes of one pass, for
// shrinking, growing and mixed scales.
TEST(ResizeRgb, ThreadsGiveTheSameBytes) {
    struct Case {
        uint32_t sw, sh, dw, dh;
    };
    const Case cases[] = {{1000, 700, 333, 251}, {300, 200, 700, 501}, {900, 300, 1200, 97}};
    for (const Case& c : cases) {
        std::vector<uint8_t> px(size_t{c.sw} * c.sh * 3);
        uint32_t s = c.sw;
        for (uint8_t& v : px) v = static_cast<uint8_t>((s = s * 1103515245u + 12345u) >> 24);
        const auto one = resize_rgb(px, c.sw, c.sh, c.dw, c.dh, 1);
        ASSERT_EQ(one.size(), size_t{c.dw} * c.dh * 3);
        EXPECT_TRUE(resize_rgb(px, c.sw, c.sh, c.dw, c.dh, 8) == one)
            << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    }
}

}  // namespace
}  // namespace png
