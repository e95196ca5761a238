// Separable box-filter resize: horizontal pass into floats, then vertical.
#include "png/resize.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "png/parallel_tasks.h"

namespace png {
namespace {

// Images smaller than this many bytes (source or output) are resized on the
// calling thread alone.
constexpr size_t kParallelBytes = 512 * 1024;

// Rounds half away from zero and clamps to 0..255 (not-a-number gives 0).
// A float plus 0.5 is exact in double precision, so for positive values
// truncating that sum is the same rounding without a call into libm.
inline uint8_t round_to_byte(float v) {
    const double d = v;
    if (!(d > 0)) return 0;
    if (d >= 254.5) return 255;
    return static_cast<uint8_t>(static_cast<int>(d + 0.5));
}

// The weight lists of one axis laid out flat: the taps of destination index
// i are begin[i] .. begin[i + 1].
struct Taps {
    std::vector<size_t> begin;
    std::vector<uint32_t> source;
    std::vector<float> weight;

    explicit Taps(const std::vector<std::vector<BoxWeight>>& lists) {
        begin.reserve(lists.size() + 1);
        begin.push_back(0);
        for (const auto& list : lists) {
            for (const BoxWeight& w : list) {
                source.push_back(w.source);
                weight.push_back(w.weight);
            }
            begin.push_back(source.size());
        }
    }

    size_t widest() const {
        size_t most = 0;
        for (size_t i = 0; i + 1 < begin.size(); ++i) most = std::max(most, begin[i + 1] - begin[i]);
        return most;
    }
};

// One source row through the horizontal taps, accumulated in 32-bit floats
// in tap order.
void filter_row_horizontally(const uint8_t* src, const Taps& wx, uint32_t width, float* out) {
    for (uint32_t x = 0; x < width; ++x) {
        // Three named sums rather than an array keep them in registers.
        float r = 0.0f, g = 0.0f, b = 0.0f;
        for (size_t n = wx.begin[x]; n < wx.begin[x + 1]; ++n) {
            const uint8_t* s = src + size_t{wx.source[n]} * 3;
            const float w = wx.weight[n];
            r = static_cast<float>(s[0]) * w + r;
            g = static_cast<float>(s[1]) * w + g;
            b = static_cast<float>(s[2]) * w + b;
        }
        out[size_t{x} * 3] = r;
        out[size_t{x} * 3 + 1] = g;
        out[size_t{x} * 3 + 2] = b;
    }
}

// Makes output rows [first, end) into `out`.
struct RowResizer {
    const uint8_t* pixels;
    size_t src_row;
    const Taps& wx;
    const Taps& wy;
    uint32_t width;
    uint8_t* out;

    void run(uint32_t first, uint32_t end) const {
        const size_t dst_row = size_t{width} * 3;
        // Horizontally filtered source rows are made when the vertical pass
        // first needs them and kept in a ring just deep enough for one
        // output row: the source rows of later output rows never go back.
        const size_t depth = std::max<size_t>(wy.widest(), 1);
        std::unique_ptr<float[]> ring(new float[depth * dst_row]);
        std::vector<int64_t> held(depth, -1);
        auto filtered_row = [&](uint32_t y) -> const float* {
            float* t = ring.get() + (y % depth) * dst_row;
            if (held[y % depth] != y) {
                held[y % depth] = y;
                filter_row_horizontally(pixels + y * src_row, wx, width, t);
            }
            return t;
        };
        std::vector<float> sum(dst_row);
        for (uint32_t r = first; r < end; ++r) {
            std::fill(sum.begin(), sum.end(), -0.0f);
            for (size_t n = wy.begin[r]; n < wy.begin[r + 1]; ++n) {
                const float w = wy.weight[n];
                const float* t = filtered_row(wy.source[n]);
                for (size_t i = 0; i < dst_row; ++i) sum[i] = sum[i] + w * t[i];
            }
            uint8_t* o = out + r * dst_row;
            for (size_t i = 0; i < dst_row; ++i) o[i] = round_to_byte(sum[i]);
        }
    }
};

}  // namespace

std::vector<std::vector<BoxWeight>> box_filter_weights(uint32_t source_length,
                                                       uint32_t destination_length) {
    std::vector<std::vector<BoxWeight>> lists(destination_length);
    if (destination_length == 0) return lists;
    const double n_src = source_length;
    const double scale = n_src / destination_length;
    for (uint32_t i = 0; i < destination_length; ++i) {
        const double start = i * scale;
        const double end = std::min(start + scale, n_src);
        for (double j = std::floor(start); j < n_src && j < end; j += 1) {
            const double overlap = std::min(end, j + 1) - std::max(start, j);
            if (overlap > 0) {
                lists[i].push_back({static_cast<uint32_t>(j), static_cast<float>(overlap / scale)});
            }
        }
    }
    return lists;
}

std::vector<uint8_t> resize_rgb(std::span<const uint8_t> pixels, uint32_t source_width,
                                uint32_t source_height, uint32_t destination_width,
                                uint32_t destination_height, unsigned max_threads) {
    const size_t src_row = size_t{source_width} * 3;
    if (source_width == 0 || source_height == 0 || destination_width == 0 ||
        destination_height == 0 || pixels.size() / src_row < source_height) {
        return {};
    }
    const Taps wx(box_filter_weights(source_width, destination_width));
    const Taps wy(box_filter_weights(source_height, destination_height));
    std::vector<uint8_t> out(size_t{destination_height} * destination_width * 3);
    const RowResizer resizer{pixels.data(), src_row, wx, wy, destination_width, out.data()};

    const unsigned threads = std::clamp(max_threads, 1u, kMaxWorkerThreads);
    const size_t work = std::max(src_row * source_height, out.size());
    if (threads == 1 || work < kParallelBytes) {
        resizer.run(0, destination_height);
        return out;
    }
    // Output rows in bands; a source row shared by two bands is filtered
    // horizontally by both.
    const uint32_t bands = std::min(destination_height, threads * 4);
    run_parallel_tasks(bands, threads, [&](size_t i, unsigned) {
        resizer.run(static_cast<uint32_t>(uint64_t{destination_height} * i / bands),
                    static_cast<uint32_t>(uint64_t{destination_height} * (i + 1) / bands));
    });
    return out;
}

}  // namespace png
