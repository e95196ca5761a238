// PNG files of packed 8-bit RGB images: IHDR, one IDAT, IEND.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "png/parallel_tasks.h"

namespace png {

// Appends one chunk: big-endian length, the 4-byte type, the data, and the
// CRC-32 of type and data. `type` has 4 characters; `data` is below 2 GiB.
void write_png_chunk(std::vector<uint8_t>& output, std::string_view type,
                     std::span<const uint8_t> data);

// Encodes `pixels` (width x height x 3 bytes, rows top to bottom, no
// padding) as a PNG: each row filtered by the cheapest of the five filters,
// all of it one zlib stream at level 6 in one IDAT chunk. Large images are
// filtered and deflated in row bands on up to `max_threads` threads (1 keeps
// to the calling thread; never more than 8), and the bands joined into that
// one stream. Empty when the size is 0 or beyond what PNG allows, `pixels`
// is too short, the compressed data outgrows one chunk, or zlib fails.
std::vector<uint8_t> encode_png(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                unsigned max_threads = default_worker_threads());

}  // namespace png
