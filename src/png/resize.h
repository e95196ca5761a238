// Box-filter scaling of packed 8-bit RGB images.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "png/parallel_tasks.h"

namespace png {

struct BoxWeight {
    uint32_t source = 0;
    float weight = 0;

    bool operator==(const BoxWeight&) const = default;
};

// For each destination index, the source indices it averages and their
// weights (the overlap of the two pixel spans, relative to the scale).
std::vector<std::vector<BoxWeight>> box_filter_weights(uint32_t source_length,
                                                       uint32_t destination_length);

// Scales `pixels` (source_width x source_height x 3 bytes, no row padding)
// to the destination size; large images in bands of output rows on up to
// `max_threads` threads, which give the same bytes. Empty when a size is 0
// or `pixels` is too short.
std::vector<uint8_t> resize_rgb(std::span<const uint8_t> pixels, uint32_t source_width,
                                uint32_t source_height, uint32_t destination_width,
                                uint32_t destination_height,
                                unsigned max_threads = default_worker_threads());

}  // namespace png
