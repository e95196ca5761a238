// One zlib stream (deflate at level 6) built whole or from bands deflated
// independently and joined.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <span>
#include <vector>

namespace png {

inline constexpr int kDeflateLevel = 6;

// Bytes of earlier data a deflate stream can refer back to.
inline constexpr size_t kDeflateWindow = 32768;

// The zlib stream of `data` compressed in one call. Empty on a zlib failure.
std::vector<uint8_t> deflate_zlib(std::span<const uint8_t> data);

// One band of a stream deflated in parts.
struct DeflatedBand {
    std::vector<uint8_t> bytes;  // raw deflate data, no header or trailer
    uint32_t adler = 1;          // Adler-32 of the band's input alone
    size_t input_length = 0;
};

// Deflates bands one after another with one reusable zlib state.
class BandDeflater {
public:
    BandDeflater();
    ~BandDeflater();
    BandDeflater(const BandDeflater&) = delete;
    BandDeflater& operator=(const BandDeflater&) = delete;

    // Compresses `data`, which may refer back into `dictionary` (the bytes
    // just before it in the stream; only the last window counts). A band
    // that is not `last` ends on a byte boundary without a final block, so
    // the next band can follow it. False on a zlib failure.
    bool deflate_band(std::span<const uint8_t> dictionary, std::span<const uint8_t> data,
                      bool last, DeflatedBand& out);

private:
    z_stream z_{};
    bool open_ = false;
    bool used_ = false;
};

// The zlib stream made of `bands` in order: header, the bands, and the
// Adler-32 of all their input.
std::vector<uint8_t> join_zlib_bands(std::span<const DeflatedBand> bands);

}  // namespace png
