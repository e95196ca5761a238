// From a mapped video buffer to packed RGB.
#include "linux/portal/frame_convert.h"

#include <algorithm>
#include <limits>

#include "backend/fill_text.h"
#include "linux/portal/portal_texts.h"

namespace linux_backend::portal {

using backend::fill_text;

std::optional<ChannelOffsets> channel_offsets(uint32_t spa_format) {
    switch (spa_format) {
        case 7: return ChannelOffsets{0, 1, 2};   // RGBx
        case 8: return ChannelOffsets{2, 1, 0};   // BGRx
        case 9: return ChannelOffsets{1, 2, 3};   // xRGB
        case 10: return ChannelOffsets{3, 2, 1};  // xBGR
        case 11: return ChannelOffsets{0, 1, 2};  // RGBA
        case 12: return ChannelOffsets{2, 1, 0};  // BGRA
        case 13: return ChannelOffsets{1, 2, 3};  // ARGB
        case 14: return ChannelOffsets{3, 2, 1};  // ABGR
        default: return std::nullopt;
    }
}

CropRect visible_region(const pw::MetaRegion* crop, uint32_t frame_width, uint32_t frame_height) {
    const CropRect whole{0, 0, frame_width, frame_height};
    if (crop == nullptr) return whole;
    const int32_t w = static_cast<int32_t>(crop->width);
    const int32_t h = static_cast<int32_t>(crop->height);
    if (crop->x < 0 || crop->y < 0 || w <= 0 || h <= 0) return whole;
    const auto x = static_cast<uint32_t>(crop->x);
    const auto y = static_cast<uint32_t>(crop->y);
    if (y >= frame_height || x >= frame_width) return whole;
    return CropRect{x, y, std::min(crop->width, frame_width - x), std::min(crop->height, frame_height - y)};
}

StreamEdges cut_edges(const CropRect& region, uint32_t frame_width, uint32_t frame_height) {
    if (region == CropRect{0, 0, frame_width, frame_height}) return {};
    return {uint64_t{region.x} + region.width == frame_width, uint64_t{region.y} + region.height == frame_height};
}

wire::Result<std::vector<uint8_t>> crop_to_rgb(const uint8_t* data, size_t length, uint64_t stride,
                                               CropRect rect, ChannelOffsets offsets) {
    // All sizes come from the peer: computed in 64 bits, saturating, so that
    // no product wraps into a small number that would pass the checks.
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    const uint64_t row_bytes = (uint64_t{rect.x} + rect.width) * 4;
    const uint64_t last_row = uint64_t{rect.y} + rect.height == 0 ? 0 : uint64_t{rect.y} + rect.height - 1;
    uint64_t needed = 0;
    if (__builtin_mul_overflow(last_row, stride, &needed) || __builtin_add_overflow(needed, row_bytes, &needed)) {
        needed = kMax;
    }
    if (stride < row_bytes || rect.width == 0 || rect.height == 0 || length < needed) {
        return wire::err(fill_text(texts::kFrameTooShort,
                                      {std::to_string(length), std::to_string(rect.width),
                                       std::to_string(rect.height), std::to_string(needed)}));
    }
    std::vector<uint8_t> out;
    out.resize(size_t{rect.width} * rect.height * 3);
    uint8_t* o = out.data();
    for (uint64_t row = rect.y; row < uint64_t{rect.y} + rect.height; ++row) {
        const uint8_t* p = data + row * stride + uint64_t{rect.x} * 4;
        for (uint32_t col = 0; col < rect.width; ++col, p += 4) {
            *o++ = p[offsets.r];
            *o++ = p[offsets.g];
            *o++ = p[offsets.b];
        }
    }
    return out;
}

namespace {

// Nearly opaque counts as the window's own. Shadows stay well below: GTK 3
// and 4 reach a quarter, and under GTK 4's bottom edge, where its outline
// and its shadow meet, 137 of 255.
constexpr uint8_t kOpaque = 224;

struct PixelView {
    const uint8_t* data;
    uint64_t stride;
    CropRect rect;
    ChannelOffsets rgb;
    uint8_t a;

    const uint8_t* at(uint32_t col, uint32_t row) const {
        return data + (uint64_t{rect.y} + row) * stride + (uint64_t{rect.x} + col) * 4;
    }
    bool opaque(uint32_t col, uint32_t row) const { return at(col, row)[a] >= kOpaque; }
    // A pixel left out must look like a premultiplied shadow.
    bool premultiplied(uint32_t col, uint32_t row) const {
        const uint8_t* p = at(col, row);
        return p[rgb.r] <= p[a] && p[rgb.g] <= p[a] && p[rgb.b] <= p[a];
    }
};

}  // namespace

CropRect opaque_body(const uint8_t* data, uint64_t stride, CropRect rect, ChannelOffsets offsets) {
    const CropRect whole{0, 0, rect.width, rect.height};
    const PixelView v{data, stride, rect, offsets, static_cast<uint8_t>(6 - offsets.r - offsets.g - offsets.b)};
    // Rows from the top and the bottom, then each row's margins from both
    // ends: only the margin and one pixel per row are looked at.
    auto row_has_opaque = [&](uint32_t row, bool& valid) {
        for (uint32_t col = 0; col < rect.width && valid; ++col) {
            if (v.opaque(col, row)) return true;
            valid = v.premultiplied(col, row);
        }
        return false;
    };
    bool valid = true;
    uint32_t top = 0;
    while (top < rect.height && !row_has_opaque(top, valid) && valid) ++top;
    if (top == rect.height || !valid) return whole;
    uint32_t bottom = rect.height - 1;
    while (bottom > top && !row_has_opaque(bottom, valid) && valid) --bottom;
    uint32_t left = rect.width, right = 0;
    for (uint32_t row = top; row <= bottom && valid; ++row) {
        uint32_t col = 0;
        while (valid && col < rect.width && !v.opaque(col, row)) valid = v.premultiplied(col++, row);
        if (col == rect.width) continue;
        left = std::min(left, col);
        uint32_t end = rect.width - 1;
        while (valid && end > col && !v.opaque(end, row)) valid = v.premultiplied(end--, row);
        right = std::max(right, end);
    }
    if (!valid) return whole;
    return CropRect{left, top, right - left + 1, bottom - top + 1};
}

namespace {

// The first metadata of `type`, when it is at least `size` bytes and has data.
const void* find_meta(const pw::Buffer& buffer, uint32_t type, uint32_t size) {
    if (buffer.metas == nullptr) return nullptr;
    for (uint32_t i = 0; i < buffer.n_metas; ++i) {
        const pw::Meta& m = buffer.metas[i];
        if (m.type != type) continue;
        return m.size >= size ? m.data : nullptr;
    }
    return nullptr;
}

BufferOutcome skipped() { return std::optional<CapturedFrame>(); }

}  // namespace

BufferOutcome frame_from_buffer(const pw::Buffer& buffer, const NegotiatedVideo& video) {
    if (buffer.n_datas < 1 || buffer.datas == nullptr) return skipped();
    const auto* header = static_cast<const pw::MetaHeaderHead*>(find_meta(buffer, pw::kMetaHeader, 4));
    if (header != nullptr && (header->flags & pw::kMetaHeaderFlagCorrupted) != 0) return skipped();

    const pw::Data& d = buffer.datas[0];
    const pw::Chunk* chunk = d.chunk;
    if (chunk == nullptr || chunk->size == 0 || (static_cast<uint32_t>(chunk->flags) & pw::kChunkFlagCorrupted) != 0) {
        return skipped();
    }
    if (d.data == nullptr) return wire::err(std::string(texts::kNotMapped));

    std::optional<ChannelOffsets> offsets = channel_offsets(video.format);
    if (!offsets) return wire::err(fill_text(texts::kBadPixelFormat, {std::to_string(video.format)}));
    const auto* crop = static_cast<const pw::MetaRegion*>(find_meta(buffer, pw::kMetaVideoCrop, 16));
    const CropRect region = visible_region(crop, video.width, video.height);

    const uint64_t stride = chunk->stride < 1 ? uint64_t{video.width} * 4 : uint64_t(chunk->stride);
    const uint32_t offset = d.maxsize != 0 ? chunk->offset % d.maxsize : chunk->offset;
    const size_t length = offset > d.maxsize ? 0 : d.maxsize - offset;
    const uint8_t* start = static_cast<const uint8_t*>(d.data) + offset;

    auto rgb = crop_to_rgb(start, length, stride, region, *offsets);
    if (!rgb) return wire::err(std::move(rgb).error());
    // crop_to_rgb has checked that the region lies within the buffer.
    const CropRect body = opaque_body(start, stride, region, *offsets);
    return std::optional<CapturedFrame>(
        CapturedFrame{std::move(rgb).value(), region.width, region.height, video.width, video.height, body,
                      cut_edges(region, video.width, video.height)});
}

}  // namespace linux_backend::portal
