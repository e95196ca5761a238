// Conversion of 32-bit ZPixmap image data, as GetImage returns it, to packed
// 8-bit RGB, and the channel shifts taken from a visual's masks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wire/result.h"

namespace linux_backend::x11 {

// How the server lays out the pixels of one depth. Shifts come from
// `channel_shift`, so each is below 25.
struct PixelLayout {
    uint32_t scanline_pad = 32;  // bits
    uint32_t red_shift = 16;
    uint32_t green_shift = 8;
    uint32_t blue_shift = 0;
    bool msb_first = false;  // the server's image byte order
};

// The shift of a channel mask holding exactly eight contiguous bits, or
// nothing for any other mask.
std::optional<uint32_t> channel_shift(uint32_t mask);

// Bytes per row of a 32-bit image `width` pixels wide under the pad.
uint64_t zpixmap_stride(uint32_t scanline_pad, uint32_t width);

// Packed RGB (width x height x 3 bytes) of `data`, or the refusal when the
// data is shorter than height rows of the padded stride.
wire::Result<std::vector<uint8_t>> convert_zpixmap_rgb(
    const PixelLayout& layout, std::span<const uint8_t> data, uint32_t width, uint32_t height);

}  // namespace linux_backend::x11
