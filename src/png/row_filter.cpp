// Row filtering: costs of all five filters in one pass, then the winner
// applied. On x86-64 sixteen bytes are handled at a time.
#include "png/row_filter.h"

#include <cstdlib>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace png {
namespace {

inline uint8_t paeth_predictor(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    if (pb <= pc) return static_cast<uint8_t>(b);
    return static_cast<uint8_t>(c);
}

inline uint8_t predictor(RowFilter filter, uint8_t a, uint8_t b, uint8_t c) {
    switch (filter) {
        case RowFilter::kNone: return 0;
        case RowFilter::kSub: return a;
        case RowFilter::kUp: return b;
        case RowFilter::kAverage: return static_cast<uint8_t>((unsigned{a} + b) >> 1);
        case RowFilter::kPaeth: return paeth_predictor(a, b, c);
    }
    return 0;
}

// Neighbours of byte i: left (a), above (b), above-left (c); zero left of
// the first pixel.
struct Neighbours {
    uint8_t x, a, b, c;
};

inline Neighbours neighbours(const uint8_t* prior, const uint8_t* row, size_t i) {
    const bool first = i < kPixelBytes;
    return {row[i], first ? uint8_t{0} : row[i - kPixelBytes], prior[i],
            first ? uint8_t{0} : prior[i - kPixelBytes]};
}

void add_scalar_costs(const uint8_t* prior, const uint8_t* row, size_t begin, size_t end,
                      std::array<uint64_t, 5>& costs) {
    for (size_t i = begin; i < end; ++i) {
        const Neighbours n = neighbours(prior, row, i);
        for (int f = 0; f < 5; ++f) {
            const uint8_t p = predictor(static_cast<RowFilter>(f), n.a, n.b, n.c);
            costs[f] += filtered_byte_cost(static_cast<uint8_t>(n.x - p));
        }
    }
}

void apply_scalar(RowFilter filter, const uint8_t* prior, const uint8_t* row, size_t begin,
                  size_t end, uint8_t* out) {
    for (size_t i = begin; i < end; ++i) {
        const Neighbours n = neighbours(prior, row, i);
        out[i] = static_cast<uint8_t>(n.x - predictor(filter, n.a, n.b, n.c));
    }
}

#if defined(__SSE2__)

constexpr size_t kLanes = 16;

inline __m128i load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// min(d, 256 - d) per byte: the signed magnitude, 128 for 0x80.
inline __m128i magnitude(__m128i d) {
    return _mm_min_epu8(d, _mm_sub_epi8(_mm_setzero_si128(), d));
}

inline __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

inline __m128i select(__m128i mask, __m128i if_set, __m128i if_clear) {
    return _mm_or_si128(_mm_and_si128(mask, if_set), _mm_andnot_si128(mask, if_clear));
}

inline __m128i average_floor(__m128i a, __m128i b) {
    // pavgb rounds up; take the carried half back off.
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

inline __m128i paeth16(__m128i a, __m128i b, __m128i c) {
    const __m128i bc = _mm_sub_epi16(b, c);
    const __m128i ac = _mm_sub_epi16(a, c);
    const __m128i pa = abs16(bc);
    const __m128i pb = abs16(ac);
    const __m128i pc = abs16(_mm_add_epi16(bc, ac));
    const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i not_b = _mm_cmpgt_epi16(pb, pc);
    return select(not_a, select(not_b, c, b), a);
}

inline __m128i paeth(__m128i a, __m128i b, __m128i c) {
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = paeth16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z),
                               _mm_unpacklo_epi8(c, z));
    const __m128i hi = paeth16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z),
                               _mm_unpackhi_epi8(c, z));
    return _mm_packus_epi16(lo, hi);
}

inline __m128i sad(__m128i d) { return _mm_sad_epu8(magnitude(d), _mm_setzero_si128()); }

inline uint64_t lanes_sum(__m128i v) {
    alignas(16) uint64_t parts[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(parts), v);
    return parts[0] + parts[1];
}

// Handles bytes [kPixelBytes, returned end) sixteen at a time.
size_t add_vector_costs(const uint8_t* prior, const uint8_t* row, size_t length,
                        std::array<uint64_t, 5>& costs) {
    __m128i acc[5] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                      _mm_setzero_si128(), _mm_setzero_si128()};
    size_t i = kPixelBytes;
    for (; i + kLanes <= length; i += kLanes) {
        const __m128i x = load(row + i);
        const __m128i a = load(row + i - kPixelBytes);
        const __m128i b = load(prior + i);
        const __m128i c = load(prior + i - kPixelBytes);
        acc[0] = _mm_add_epi64(acc[0], sad(x));
        acc[1] = _mm_add_epi64(acc[1], sad(_mm_sub_epi8(x, a)));
        acc[2] = _mm_add_epi64(acc[2], sad(_mm_sub_epi8(x, b)));
        acc[3] = _mm_add_epi64(acc[3], sad(_mm_sub_epi8(x, average_floor(a, b))));
        acc[4] = _mm_add_epi64(acc[4], sad(_mm_sub_epi8(x, paeth(a, b, c))));
    }
    for (int f = 0; f < 5; ++f) costs[f] += lanes_sum(acc[f]);
    return i;
}

size_t apply_vector(RowFilter filter, const uint8_t* prior, const uint8_t* row, size_t length,
                    uint8_t* out) {
    size_t i = kPixelBytes;
    for (; i + kLanes <= length; i += kLanes) {
        const __m128i x = load(row + i);
        __m128i p;
        switch (filter) {
            case RowFilter::kNone: p = _mm_setzero_si128(); break;
            case RowFilter::kSub: p = load(row + i - kPixelBytes); break;
            case RowFilter::kUp: p = load(prior + i); break;
            case RowFilter::kAverage: p = average_floor(load(row + i - kPixelBytes), load(prior + i)); break;
            default:
                p = paeth(load(row + i - kPixelBytes), load(prior + i), load(prior + i - kPixelBytes));
                break;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(x, p));
    }
    return i;
}

#endif

}  // namespace

std::array<uint64_t, 5> row_filter_costs(const uint8_t* prior, const uint8_t* row,
                                         size_t length) {
    std::array<uint64_t, 5> costs{};
    size_t done = 0;
#if defined(__SSE2__)
    if (length >= kPixelBytes + kLanes) {
        add_scalar_costs(prior, row, 0, kPixelBytes, costs);
        done = add_vector_costs(prior, row, length, costs);
    }
#endif
    add_scalar_costs(prior, row, done, length, costs);
    return costs;
}

RowFilter choose_row_filter(const uint8_t* prior, const uint8_t* row, size_t length) {
    const std::array<uint64_t, 5> costs = row_filter_costs(prior, row, length);
    int best = 0;
    for (int f = 1; f < 5; ++f) {
        if (costs[f] < costs[best]) best = f;
    }
    return static_cast<RowFilter>(best);
}

void apply_row_filter(RowFilter filter, const uint8_t* prior, const uint8_t* row,
                      size_t length, uint8_t* out) {
    size_t done = 0;
#if defined(__SSE2__)
    if (length >= kPixelBytes + kLanes) {
        apply_scalar(filter, prior, row, 0, kPixelBytes, out);
        done = apply_vector(filter, prior, row, length, out);
    }
#endif
    apply_scalar(filter, prior, row, done, length, out);
}

void filter_rows(std::span<const uint8_t> pixels, uint32_t width, uint32_t first_row,
                 uint32_t end_row, uint8_t* out) {
    const size_t length = size_t{width} * kPixelBytes;
    std::vector<uint8_t> zeros;
    for (uint32_t r = first_row; r < end_row; ++r) {
        const uint8_t* row = pixels.data() + r * length;
        const uint8_t* prior;
        if (r == 0) {
            zeros.assign(length, 0);
            prior = zeros.data();
        } else {
            prior = row - length;
        }
        const RowFilter filter = choose_row_filter(prior, row, length);
        *out++ = static_cast<uint8_t>(filter);
        apply_row_filter(filter, prior, row, length, out);
        out += length;
    }
}

}  // namespace png
