// 32-bit ZPixmap to packed RGB.
#include "linux/x11/capture/zpixmap_rgb.h"

#include <bit>

#include "linux/backend_texts.h"

namespace linux_backend::x11 {
namespace {

inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// One row in any layout.
template <bool kMsbFirst>
void convert_row(const uint8_t* in, uint32_t width, const PixelLayout& l, uint8_t* out) {
    for (uint32_t x = 0; x < width; ++x) {
        uint32_t v = load_le32(in + size_t{x} * 4);
        if constexpr (kMsbFirst) v = __builtin_bswap32(v);
        out[0] = static_cast<uint8_t>(v >> l.red_shift);
        out[1] = static_cast<uint8_t>(v >> l.green_shift);
        out[2] = static_cast<uint8_t>(v >> l.blue_shift);
        out += 3;
    }
}

// One row in the usual little-endian layout (blue, green, red, pad bytes).
void convert_row_bgrx(const uint8_t* in, uint32_t width, uint8_t* out) {
    for (uint32_t x = 0; x < width; ++x) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        in += 4;
        out += 3;
    }
}

}  // namespace

std::optional<uint32_t> channel_shift(uint32_t mask) {
    const uint32_t shift = mask == 0 ? 32 : static_cast<uint32_t>(std::countr_zero(mask));
    if (shift >= 25 || (mask >> shift) != 0xFF) return std::nullopt;
    return shift;
}

uint64_t zpixmap_stride(uint32_t scanline_pad, uint32_t width) {
    const uint64_t unit = scanline_pad > 8 ? scanline_pad : 8;
    return unit * ((uint64_t{width} * 32 + unit - 1) / unit) / 8;
}

wire::Result<std::vector<uint8_t>> convert_zpixmap_rgb(
    const PixelLayout& layout, std::span<const uint8_t> data, uint32_t width, uint32_t height) {
    const uint64_t stride = zpixmap_stride(layout.scanline_pad, width);
    const uint64_t needed = stride * height;
    if (data.size() < needed) {
        return wire::err(texts::pixel_data_short(data.size(), width, height, needed));
    }
    std::vector<uint8_t> rgb(size_t{width} * height * 3);
    const size_t row_out = size_t{width} * 3;
    const bool plain = !layout.msb_first && layout.red_shift == 16 && layout.green_shift == 8 &&
                       layout.blue_shift == 0;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = data.data() + y * stride;
        uint8_t* out = rgb.data() + y * row_out;
        if (plain) {
            convert_row_bgrx(in, width, out);
        } else if (layout.msb_first) {
            convert_row<true>(in, width, layout, out);
        } else {
            convert_row<false>(in, width, layout, out);
        }
    }
    return rgb;
}

}  // namespace linux_backend::x11
