// Separable box-filter resize: horizontal pass into floats, then vertical.
#include "png/resize.h"

#include <algorithm>
#include <cmath>

namespace png {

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
                                uint32_t destination_height) {
    const size_t src_row = size_t{source_width} * 3;
    const size_t dst_row = size_t{destination_width} * 3;
    if (source_width == 0 || source_height == 0 || destination_width == 0 ||
        destination_height == 0 || pixels.size() / src_row < source_height) {
        return {};
    }
    const auto wx = box_filter_weights(source_width, destination_width);
    const auto wy = box_filter_weights(source_height, destination_height);

    std::vector<float> tmp(size_t{source_height} * dst_row, 0.0f);
    for (size_t y = 0; y < source_height; ++y) {
        const uint8_t* src = pixels.data() + y * src_row;
        float* t = tmp.data() + y * dst_row;
        for (size_t x = 0; x < destination_width; ++x) {
            float acc[3] = {t[x * 3], t[x * 3 + 1], t[x * 3 + 2]};
            for (const BoxWeight& w : wx[x]) {
                const uint8_t* s = src + size_t{w.source} * 3;
                for (int k = 0; k < 3; ++k) acc[k] = static_cast<float>(s[k]) * w.weight + acc[k];
            }
            for (int k = 0; k < 3; ++k) t[x * 3 + k] = acc[k];
        }
    }

    std::vector<uint8_t> out(size_t{destination_height} * dst_row);
    std::vector<float> sum(dst_row);
    for (size_t r = 0; r < destination_height; ++r) {
        std::fill(sum.begin(), sum.end(), -0.0f);
        for (const BoxWeight& w : wy[r]) {
            const float* t = tmp.data() + size_t{w.source} * dst_row;
            for (size_t i = 0; i < dst_row; ++i) sum[i] = sum[i] + w.weight * t[i];
        }
        uint8_t* o = out.data() + r * dst_row;
        for (size_t i = 0; i < dst_row; ++i) {
            const float v = std::round(sum[i]);
            o[i] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
        }
    }
    return out;
}

}  // namespace png
