// Turning one PipeWire video buffer into packed RGB: pixel formats, the
// visible region, and the checked copy of that region.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/result.h"
#include "linux/portal/pipewire_abi.h"

namespace linux_backend::portal {

struct CropRect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const CropRect&, const CropRect&) = default;
};

// One frame pulled from a stream: the visible region as packed RGB rows, and
// the stream's full negotiated size. `body` is the window's own opaque part
// inside that region: a toolkit that draws its own shadow hands the
// compositor a buffer with a transparent margin, which arrives black.
// `cut` says which edges of the stream the region reaches: a window larger
// than the stream (one as wide as the monitor, whose shadow runs off it) is
// shown up to that edge and no further.
struct StreamEdges {
    bool right = false;
    bool bottom = false;
    friend bool operator==(const StreamEdges&, const StreamEdges&) = default;
};

struct CapturedFrame {
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t full_width = 0;
    uint32_t full_height = 0;
    CropRect body{0, 0, width, height};
    StreamEdges cut{};
};

// Byte offsets of red, green and blue inside a 4-byte pixel.
struct ChannelOffsets {
    uint8_t r, g, b;
    friend bool operator==(const ChannelOffsets&, const ChannelOffsets&) = default;
};

// The offsets of an 8-bit four-channel SPA video format (7 to 14), or none.
std::optional<ChannelOffsets> channel_offsets(uint32_t spa_format);

// The region to keep: a usable VideoCrop clipped to the frame, else the whole frame.
CropRect visible_region(const pw::MetaRegion* crop, uint32_t frame_width, uint32_t frame_height);

// The edges of the stream that a crop reaches, when the crop is smaller than
// the frame: a crop of the whole frame (or none) says nothing of the window.
StreamEdges cut_edges(const CropRect& region, uint32_t frame_width, uint32_t frame_height);

// Copies `rect` out of 4-byte pixels rows `stride` bytes apart, as R, G, B.
wire::Result<std::vector<uint8_t>> crop_to_rgb(const uint8_t* data, size_t length, uint64_t stride,
                                               CropRect rect, ChannelOffsets offsets);

// The opaque part of `rect` (nearly opaque, so that neither a shadow nor
// an outline decides it) when the pixels carry coverage in
// their fourth byte: every pixel left out must be valid premultiplied colour
// (no channel above its coverage), or the byte is filler and the whole rect
// is kept. Relative to `rect`.
CropRect opaque_body(const uint8_t* data, uint64_t stride, CropRect rect, ChannelOffsets offsets);

// The negotiated video of a stream.
struct NegotiatedVideo {
    uint32_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// What one dequeued buffer gives: nothing when it is skipped (no data, empty
// or corrupted; given back unread), a frame, or a failure text that ends the grab.
using BufferOutcome = wire::Result<std::optional<CapturedFrame>>;

BufferOutcome frame_from_buffer(const pw::Buffer& buffer, const NegotiatedVideo& video);

}  // namespace linux_backend::portal
