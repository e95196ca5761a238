// The PNG encoder: filtering, one zlib stream, chunks.
#include "png/png_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "png/big_endian.h"
#include "png/parallel_tasks.h"
#include "png/row_filter.h"
#include "png/zlib_stream.h"

namespace png {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
constexpr uint32_t kMaxDimension = 0x7fffffff;
constexpr size_t kMaxChunkData = 0x7fffffff;

// Rows are grouped into bands of about this many raw bytes. Smaller bands
// share the work out more evenly; each band costs a flush marker and fresh
// Huffman tables in the output.
constexpr size_t kBandBytes = 128 * 1024;

std::vector<uint8_t> ihdr_data(uint32_t width, uint32_t height) {
    std::vector<uint8_t> d(13);
    put_be32(d.data(), width);
    put_be32(d.data() + 4, height);
    d[8] = 8;  // bit depth
    d[9] = 2;  // truecolour
    d[10] = 0;
    d[11] = 0;
    d[12] = 0;
    return d;
}

std::vector<uint8_t> single_stream(std::span<const uint8_t> pixels, uint32_t width,
                                   uint32_t height) {
    const size_t stride = size_t{width} * kPixelBytes + 1;
    std::vector<uint8_t> raw(stride * height);
    filter_rows(pixels, width, 0, height, raw.data());
    return deflate_zlib(raw);
}

struct Band {
    uint32_t first_row = 0;
    uint32_t end_row = 0;
};

std::vector<uint8_t> banded_stream(std::span<const uint8_t> pixels, uint32_t width,
                                   std::span<const Band> bands, unsigned threads) {
    const size_t stride = size_t{width} * kPixelBytes + 1;
    std::vector<DeflatedBand> deflated(bands.size());
    std::atomic<bool> ok{true};
    // The rows just above a band are filtered again with it: its deflate
    // history must hold exactly the bytes that precede it in the stream.
    const uint32_t history_rows = static_cast<uint32_t>((kDeflateWindow + stride - 1) / stride);
    uint32_t band_rows = 0;
    for (const Band& b : bands) band_rows = std::max(band_rows, b.end_row - b.first_row);

    // Scratch per thread, reused from band to band.
    struct Scratch {
        BandDeflater deflater;
        std::unique_ptr<uint8_t[]> raw;
    };
    std::vector<std::unique_ptr<Scratch>> scratch(std::max(threads, 1u));

    run_parallel_tasks(bands.size(), threads, [&](size_t i, unsigned worker) {
        std::unique_ptr<Scratch>& mine = scratch[worker];
        if (!mine) {
            mine = std::make_unique<Scratch>();
            mine->raw.reset(new uint8_t[size_t{history_rows + band_rows} * stride]);
        }
        const Band& band = bands[i];
        const uint32_t first = band.first_row - std::min(band.first_row, history_rows);
        const size_t history = (band.first_row - first) * stride;
        filter_rows(pixels, width, first, band.end_row, mine->raw.get());
        const std::span<const uint8_t> dictionary(mine->raw.get(), history);
        const std::span<const uint8_t> data(mine->raw.get() + history,
                                            (band.end_row - band.first_row) * stride);
        if (!mine->deflater.deflate_band(dictionary, data, i + 1 == bands.size(), deflated[i])) {
            ok.store(false, std::memory_order_relaxed);
        }
    });
    if (!ok.load()) return {};
    return join_zlib_bands(deflated);
}

std::vector<Band> plan_bands(uint32_t height, size_t stride, unsigned threads) {
    const size_t total = stride * height;
    if (threads <= 1 || total < 2 * kBandBytes) return {};
    const uint32_t rows = static_cast<uint32_t>(std::max<size_t>(1, kBandBytes / stride));
    std::vector<Band> bands;
    for (uint32_t r = 0; r < height; r += std::min(rows, height - r)) {
        bands.push_back({r, r + std::min(rows, height - r)});
    }
    return bands;
}

}  // namespace

void write_png_chunk(std::vector<uint8_t>& output, std::string_view type,
                     std::span<const uint8_t> data) {
    const size_t at = output.size();
    output.resize(at + 12 + data.size());
    uint8_t* p = output.data() + at;
    put_be32(p, static_cast<uint32_t>(data.size()));
    std::copy_n(type.data(), 4, p + 4);
    std::copy(data.begin(), data.end(), p + 8);
    const uLong crc = crc32_z(crc32(0, nullptr, 0), p + 4, 4 + data.size());
    put_be32(p + 8 + data.size(), static_cast<uint32_t>(crc));
}

std::vector<uint8_t> encode_png(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                unsigned max_threads) {
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) return {};
    const size_t row = size_t{width} * kPixelBytes;
    if (pixels.size() / row < height) return {};
    const unsigned threads = std::clamp(max_threads, 1u, kMaxWorkerThreads);
    const std::vector<Band> bands = plan_bands(height, row + 1, threads);
    std::vector<uint8_t> stream = bands.empty()
                                      ? single_stream(pixels, width, height)
                                      : banded_stream(pixels, width, bands, threads);
    // A chunk's length field holds 31 bits; a stream beyond that cannot be
    // one IDAT, and a truncated length would make a corrupt file.
    if (stream.empty() || stream.size() > kMaxChunkData) return {};

    std::vector<uint8_t> out(std::begin(kSignature), std::end(kSignature));
    out.reserve(sizeof kSignature + 25 + 12 + stream.size() + 12);
    write_png_chunk(out, "IHDR", ihdr_data(width, height));
    write_png_chunk(out, "IDAT", stream);
    write_png_chunk(out, "IEND", {});
    return out;
}

}  // namespace png
