#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "png/parallel_tasks.h"
#include "png/png_encoder.h"
#include "support/png_reader.h"

namespace png {
namespace {

using Bytes = std::vector<uint8_t>;
using png_test::decode_png;
using png_test::DecodedPng;

enum class Pattern { kNoise, kGradient, kFlat, kRepeating, kText };

const char* pattern_name(Pattern p) {
    switch (p) {
        case Pattern::kNoise: return "noise";
        case Pattern::kGradient: return "gradient";
        case Pattern::kFlat: return "flat";
        case Pattern::kRepeating: return "repeating";
        case Pattern::kText: return "text";
    }
    return "?";
}

Bytes make_image(uint32_t w, uint32_t h, Pattern pattern) {
    Bytes px(size_t{w} * h * 3);
    uint32_t s = w * 31 + h;
    auto next = [&s] { return s = s * 1664525u + 1013904223u; };
    // Seven random rows repeated down the image: a band can copy its first
    // rows from the end of the band before it.
    constexpr uint32_t kTileRows = 7;
    Bytes tile(size_t{w} * 3 * kTileRows);
    for (uint8_t& v : tile) v = static_cast<uint8_t>(next() >> 24);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t{y} * w + x) * 3];
            for (int k = 0; k < 3; ++k) {
                switch (pattern) {
                    case Pattern::kNoise: p[k] = static_cast<uint8_t>(next() >> 24); break;
                    case Pattern::kGradient: p[k] = static_cast<uint8_t>(x * (k + 1) + y * 3); break;
                    case Pattern::kFlat: p[k] = static_cast<uint8_t>(90 + k); break;
                    case Pattern::kRepeating: p[k] = tile[(y % kTileRows) * w * 3 + x * 3 + k]; break;
                    case Pattern::kText:
                        p[k] = (next() % 9 == 0 && (y % 14) < 10) ? 20 : 240;
                        break;
                }
            }
        }
    return px;
}

std::string describe(uint32_t w, uint32_t h, Pattern p, unsigned threads) {
    return std::to_string(w) + "x" + std::to_string(h) + " " + pattern_name(p) + " on " +
           std::to_string(threads) + " threads";
}

// Every size is encoded on one thread and on several; the second set is
// large enough to be split into row bands, including rows longer than the
// deflate window.
TEST(EncodePng, DecodesToTheSamePixels) {
    struct Size {
        uint32_t w, h;
    };
    const Size sizes[] = {{1, 1}, {1, 5}, {2, 1}, {3, 3}, {4, 2}, {5, 7}, {6, 1}, {7, 4},
                          {8, 3}, {9, 9}, {17, 2}, {333, 7}, {301, 64},
                          // several bands
                          {1024, 300}, {1111, 257}, {640, 480},
                          // a row longer than the deflate window
                          {12000, 30}};
    const Pattern patterns[] = {Pattern::kNoise, Pattern::kGradient, Pattern::kFlat,
                                Pattern::kRepeating, Pattern::kText};
    for (const Size& size : sizes)
        for (Pattern pattern : patterns)
            for (unsigned threads : {1u, 4u}) {
                const Bytes px = make_image(size.w, size.h, pattern);
                const Bytes file = encode_png(px, size.w, size.h, threads);
                const DecodedPng d = decode_png(file);
                const std::string what = describe(size.w, size.h, pattern, threads);
                ASSERT_EQ(d.error, "") << what;
                ASSERT_EQ(d.width, size.w) << what;
                ASSERT_EQ(d.height, size.h) << what;
                ASSERT_TRUE(d.pixels == px) << what;
            }
}

TEST(EncodePng, ChunkLayoutAndCrcs) {
    const Bytes px = make_image(3, 2, Pattern::kNoise);
    const Bytes file = encode_png(px, 3, 2, 1);
    const Bytes signature = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    ASSERT_GE(file.size(), 8 + 25 + 12 + 12u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), signature);
    const Bytes ihdr = {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 3, 0, 0, 0, 2, 8, 2, 0, 0, 0};
    EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 8 + ihdr.size()), ihdr);
    const Bytes iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
    EXPECT_EQ(Bytes(file.end() - 12, file.end()), iend);
    std::string error;
    for (const png_test::Chunk& c : png_test::read_chunks(file, error)) {
        EXPECT_TRUE(c.crc_ok) << c.type;
    }
    EXPECT_EQ(error, "");
}

TEST(WritePngChunk, LengthTypeDataCrc) {
    Bytes out = {0xaa};
    const Bytes data = {1, 2, 3};
    write_png_chunk(out, "tEXt", data);
    ASSERT_EQ(out.size(), 1 + 12 + 3u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 11), (Bytes{0xaa, 0, 0, 0, 3, 't', 'E', 'X', 't', 1, 2}));
    const uint32_t crc = static_cast<uint32_t>(crc32(0, out.data() + 5, 7));
    EXPECT_EQ(png_test::be32(&out[12]), crc);
    Bytes iend;
    write_png_chunk(iend, "IEND", {});
    EXPECT_EQ(iend, (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82}));
}

// One thread compresses the whole filtered stream in one call at level 6,
// so recompressing the decoded stream that way must give the same bytes.
TEST(EncodePng, OneThreadIsOneLevel6Stream) {
    const Bytes px = make_image(200, 150, Pattern::kText);
    const DecodedPng d = decode_png(encode_png(px, 200, 150, 1));
    ASSERT_EQ(d.error, "");
    uLongf size = compressBound(d.raw.size());
    Bytes again(size);
    ASSERT_EQ(compress2(again.data(), &size, d.raw.data(), d.raw.size(), 6), Z_OK);
    again.resize(size);
    EXPECT_TRUE(again == d.chunks[1].data);
}

// Threads change how the stream is cut, never what it holds, and the cuts
// cost little because each band may refer back into the one before it.
TEST(EncodePng, ThreadsGiveTheSameFilteredStream) {
    for (Pattern pattern : {Pattern::kText, Pattern::kRepeating}) {
        const Bytes px = make_image(1500, 200, pattern);
        const DecodedPng one = decode_png(encode_png(px, 1500, 200, 1));
        const DecodedPng many = decode_png(encode_png(px, 1500, 200, 8));
        ASSERT_EQ(one.error, "");
        ASSERT_EQ(many.error, "");
        EXPECT_TRUE(one.raw == many.raw);
        const Bytes& idat = many.chunks[1].data;
        EXPECT_EQ(idat[0], 0x78);
        EXPECT_EQ(idat[1], 0x9c);
        EXPECT_LT(idat.size(), one.chunks[1].data.size() * 102 / 100) << pattern_name(pattern);
    }
}

TEST(EncodePng, RowFilterTypes) {
    struct Case {
        const char* name;
        Bytes pixel;
        uint32_t w, h;
        std::vector<uint8_t> want;
    };
    const Case cases[] = {
        {"1x1", {10, 20, 200}, 1, 1, {0}},
        {"uniform, non-black", {50, 60, 70}, 4, 3, {1, 2, 2}},
        {"uniform, non-black, one pixel wide", {50, 60, 70}, 1, 3, {0, 2, 2}},
        {"black", {0, 0, 0}, 5, 3, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        Bytes px;
        for (uint32_t i = 0; i < c.w * c.h; ++i) px.insert(px.end(), c.pixel.begin(), c.pixel.end());
        const DecodedPng d = decode_png(encode_png(px, c.w, c.h, 1));
        ASSERT_EQ(d.error, "") << c.name;
        EXPECT_EQ(d.filter_types, c.want) << c.name;
    }
    // The same rule holds across the row bands of a large image.
    const uint32_t w = 1000, h = 400;
    const Bytes px = make_image(w, h, Pattern::kFlat);
    const DecodedPng d = decode_png(encode_png(px, w, h, 8));
    ASSERT_EQ(d.error, "");
    std::vector<uint8_t> want(h, 2);
    want[0] = 1;
    EXPECT_EQ(d.filter_types, want);
}

TEST(EncodePng, RefusesImpossibleInput) {
    const Bytes px(12, 7);
    EXPECT_TRUE(encode_png(px, 0, 4).empty());
    EXPECT_TRUE(encode_png(px, 4, 0).empty());
    EXPECT_TRUE(encode_png(px, 5, 1).empty());  // one byte short
    EXPECT_TRUE(encode_png(px, 0x80000000u, 1).empty());
    EXPECT_FALSE(encode_png(px, 4, 1).empty());
    EXPECT_FALSE(encode_png(px, 1, 4).empty());
}

TEST(RunParallelTasks, RunsEveryTaskOnceOnBoundedThreads) {
    for (unsigned max_threads : {0u, 1u, 3u, 8u})
        for (size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{50}}) {
            std::vector<std::atomic<int>> runs(count);
            std::atomic<unsigned> worst_worker{0};
            run_parallel_tasks(count, max_threads, [&](size_t i, unsigned worker) {
                runs[i].fetch_add(1);
                unsigned seen = worst_worker.load();
                while (worker > seen && !worst_worker.compare_exchange_weak(seen, worker)) {
                }
            });
            for (size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
            EXPECT_LT(worst_worker.load(), std::max(max_threads, 1u));
        }
}

TEST(RunParallelTasks, RethrowsAfterEveryThreadIsDone) {
    std::atomic<int> running{0};
    std::atomic<int> after_return{0};
    bool threw = false;
    try {
        run_parallel_tasks(64, 4, [&](size_t i, unsigned) {
            running.fetch_add(1);
            if (i == 5) {
                running.fetch_sub(1);
                throw std::runtime_error("band failed");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            running.fetch_sub(1);
        });
    } catch (const std::runtime_error& e) {
        threw = true;
        EXPECT_STREQ(e.what(), "band failed");
        after_return = running.load();
    }
    EXPECT_TRUE(threw);
    EXPECT_EQ(after_return.load(), 0);
}

}  // namespace
}  // namespace png
