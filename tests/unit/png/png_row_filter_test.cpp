#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "png/row_filter.h"
#include "support/png_reader.h"

namespace png {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(FilteredByteCost, SignedMagnitude) {
    const std::pair<uint8_t, uint32_t> cases[] = {
        {0x00, 0}, {0x01, 1}, {0x7f, 127}, {0x80, 128}, {0x81, 127}, {0xfe, 2}, {0xff, 1}};
    for (auto [byte, cost] : cases) EXPECT_EQ(filtered_byte_cost(byte), cost) << int{byte};
}

TEST(ChooseRowFilter, Table) {
    struct Case {
        const char* name;
        Bytes prior, row;
        RowFilter want;
    };
    const Case cases[] = {
        {"1x1 first row: all filters cost the same, None wins", {0, 0, 0}, {10, 20, 200},
         RowFilter::kNone},
        {"1x1 under an equal pixel: Up", {10, 20, 200}, {10, 20, 200}, RowFilter::kUp},
        {"uniform first row: Sub, Paeth ties and loses", Bytes(12, 0),
         {50, 60, 70, 50, 60, 70, 50, 60, 70, 50, 60, 70}, RowFilter::kSub},
        {"uniform row under the same row: Up",
         {50, 60, 70, 50, 60, 70, 50, 60, 70, 50, 60, 70},
         {50, 60, 70, 50, 60, 70, 50, 60, 70, 50, 60, 70}, RowFilter::kUp},
        {"black row: None", Bytes(12, 0), Bytes(12, 0), RowFilter::kNone},
        {"each pixel halfway between left and above: Average", {100, 100, 100, 100, 100, 100},
         {50, 50, 50, 75, 75, 75}, RowFilter::kAverage},
        {"edges the predictor follows: Paeth",
         {100, 100, 100, 0, 0, 0, 100, 100, 100}, {100, 100, 100, 200, 200, 200, 200, 200, 200},
         RowFilter::kPaeth},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.prior.size(), c.row.size()) << c.name;
        EXPECT_EQ(choose_row_filter(c.prior.data(), c.row.data(), c.row.size()), c.want)
            << c.name;
    }
}

TEST(RowFilterCosts, ByteOf0x80Costs128AndByteOf0xffCosts1) {
    // Row of 0xff under a row of 0x7f: None leaves 0xff (1 each), Up leaves
    // 0x80 (128 each); Sub leaves 0xff then zeros.
    const Bytes prior(6, 0x7f), row(6, 0xff);
    const auto costs = row_filter_costs(prior.data(), row.data(), row.size());
    EXPECT_EQ(costs[0], 6u);
    EXPECT_EQ(costs[1], 3u);
    EXPECT_EQ(costs[2], 6u * 128);
    EXPECT_EQ(choose_row_filter(prior.data(), row.data(), row.size()), RowFilter::kSub);
}

// The straightforward rule, byte by byte, to hold the fast paths against.
struct Naive {
    static uint8_t predict(int f, int a, int b, int c) {
        switch (f) {
            case 1: return static_cast<uint8_t>(a);
            case 2: return static_cast<uint8_t>(b);
            case 3: return static_cast<uint8_t>((a + b) / 2);
            case 4: return png_test::paeth(a, b, c);
            default: return 0;
        }
    }
    static Bytes filtered(int f, const Bytes& prior, const Bytes& row) {
        Bytes out(row.size());
        for (size_t i = 0; i < row.size(); ++i) {
            const int a = i >= 3 ? row[i - 3] : 0, c = i >= 3 ? prior[i - 3] : 0;
            out[i] = static_cast<uint8_t>(row[i] - predict(f, a, prior[i], c));
        }
        return out;
    }
    static int choose(const Bytes& prior, const Bytes& row) {
        uint64_t best = UINT64_MAX;
        int type = 0;
        for (int f = 0; f < 5; ++f) {
            uint64_t cost = 0;
            for (uint8_t v : filtered(f, prior, row)) cost += v < 128 ? v : 256 - v;
            if (cost < best) {
                best = cost;
                type = f;
            }
        }
        return type;
    }
};

// Rows of every length up to a few vector widths and past them, with
// noise, smooth runs and extreme values, so that every filter wins some
// rows and every tail length is met.
TEST(RowFilters, MatchTheByteByByteRule) {
    uint32_t s = 99;
    auto next = [&s] { return s = s * 1664525u + 1013904223u; };
    int wins[5] = {};
    for (size_t length = 3; length <= 3 * 70; length += 3) {
        for (int trial = 0; trial < 40; ++trial) {
            Bytes prior(length), row(length);
            const int style = trial % 5;
            for (size_t i = 0; i < length; ++i) {
                const uint32_t r = next();
                switch (style) {
                    case 0: prior[i] = r >> 24; row[i] = r >> 16; break;
                    case 1: prior[i] = static_cast<uint8_t>(i * 3); row[i] = static_cast<uint8_t>(i * 3 + (r >> 30)); break;
                    case 2: prior[i] = (r >> 31) ? 0 : 255; row[i] = (r >> 30 & 1) ? 0x80 : 0x7f; break;
                    case 3: prior[i] = static_cast<uint8_t>(i / 3 * 7); row[i] = static_cast<uint8_t>(i / 3 * 7 + 3); break;
                    default: prior[i] = static_cast<uint8_t>(200 - i / 3); row[i] = static_cast<uint8_t>(i < length / 2 ? 200 - i / 3 : 40 + (r >> 29)); break;
                }
            }
            const int want = Naive::choose(prior, row);
            const RowFilter got = choose_row_filter(prior.data(), row.data(), length);
            ASSERT_EQ(static_cast<int>(got), want) << "length " << length << " style " << style;
            ++wins[want];
            for (int f = 0; f < 5; ++f) {
                Bytes out(length);
                apply_row_filter(static_cast<RowFilter>(f), prior.data(), row.data(), length,
                                 out.data());
                ASSERT_EQ(out, Naive::filtered(f, prior, row))
                    << "filter " << f << " length " << length << " style " << style;
            }
        }
    }
    for (int f = 0; f < 5; ++f) EXPECT_GT(wins[f], 0) << "filter " << f << " never chosen";
}

TEST(FilterRows, RangesGiveTheSameBytesAsOnePass) {
    const uint32_t width = 13, height = 9;
    Bytes px(width * height * 3);
    uint32_t s = 5;
    for (uint8_t& v : px) v = static_cast<uint8_t>((s = s * 1664525u + 1013904223u) >> 27);
    const size_t stride = width * 3 + 1;
    Bytes whole(stride * height), pieces(stride * height);
    filter_rows(px, width, 0, height, whole.data());
    filter_rows(px, width, 0, 4, pieces.data());
    filter_rows(px, width, 4, 5, pieces.data() + 4 * stride);
    filter_rows(px, width, 5, height, pieces.data() + 5 * stride);
    EXPECT_EQ(pieces, whole);
}

}  // namespace
}  // namespace png
