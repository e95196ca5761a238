// PNG row filters and the per-row choice by least sum of signed magnitudes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace png {

enum class RowFilter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// Bytes per pixel of packed 8-bit RGB; the left neighbour is this far back.
inline constexpr size_t kPixelBytes = 3;

// What a filtered byte costs: its magnitude as a signed 8-bit value.
constexpr uint32_t filtered_byte_cost(uint8_t v) { return v < 128 ? v : 256u - v; }

// The cost of `row` (length bytes) under each of the five filters, in type
// order, given the unfiltered row above it (`prior`, zeros for the first).
std::array<uint64_t, 5> row_filter_costs(const uint8_t* prior, const uint8_t* row,
                                         size_t length);

// The cheapest filter; a tie goes to the lower type.
RowFilter choose_row_filter(const uint8_t* prior, const uint8_t* row, size_t length);

// Writes `row` filtered with `filter` to `out` (length bytes).
void apply_row_filter(RowFilter filter, const uint8_t* prior, const uint8_t* row,
                      size_t length, uint8_t* out);

// Filters rows [first_row, end_row) of a packed RGB image `width` pixels wide
// into `out`, each row as its filter type byte and the filtered bytes. The
// row above `first_row` is read from the image, so separate row ranges can be
// filtered independently and give the same bytes as one pass.
void filter_rows(std::span<const uint8_t> pixels, uint32_t width, uint32_t first_row,
                 uint32_t end_row, uint8_t* out);

}  // namespace png
