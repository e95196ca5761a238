// SPA parameter objects ("pods") that the frame grab hands to PipeWire, and
// the reading of the Format object that PipeWire hands back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace linux_backend::portal {

// SPA type numbers.
inline constexpr uint32_t kPodId = 3;
inline constexpr uint32_t kPodInt = 4;
inline constexpr uint32_t kPodRectangle = 10;
inline constexpr uint32_t kPodObject = 15;
inline constexpr uint32_t kPodChoice = 19;

// Appends pods to a growable buffer: little-endian 32-bit words, each pod a
// {size, type} header and a body padded with zeros to a multiple of 8 bytes.
class PodBuilder {
public:
    // Appends a header whose size is filled in by pod_end; returns its offset.
    size_t pod_begin(uint32_t type);
    // Stores the body size (without padding) and pads to 8 bytes.
    void pod_end(size_t offset);
    // A pod of one 32-bit value (Id or Int): 16 bytes in all.
    void pod_write_u32(uint32_t type, uint32_t value);
    // A raw word inside the pod being built.
    void word(uint32_t value);

    const std::vector<uint8_t>& bytes() const { return buf_; }

private:
    std::vector<uint8_t> buf_;
};

// Bytes copied into storage aligned to 8 bytes, as PipeWire reads pods.
std::vector<uint64_t> pod_to_words(const std::vector<uint8_t>& bytes);

// The one connection parameter: raw video in the eight 8-bit four-channel
// formats (BGRx first) at any size from 1x1 to 16384x16384.
std::vector<uint8_t> build_enum_format();

// A ParamMeta object asking for metadata of `meta_type` (1 Header, 2 VideoCrop).
std::vector<uint8_t> build_param_meta(uint32_t meta_type);

// What a Format object says about the video: the format and the size when present.
struct VideoFormatInfo {
    bool has_format = false;
    uint32_t format = 0;
    bool has_size = false;
    uint32_t width = 0;
    uint32_t height = 0;

    bool negotiated() const { return has_format && has_size; }
};

// Reads a Format object pod that starts at `pod`; its own header bounds the walk.
VideoFormatInfo parse_video_format(const void* pod);

}  // namespace linux_backend::portal
