// Deflate at level 6, whole or in bands that join into one zlib stream.
#include "png/zlib_stream.h"

#include <algorithm>
#include <climits>

#include "png/big_endian.h"

namespace png {
namespace {

constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;

// The zlib header deflateInit writes for a 32 KiB window at level 6.
constexpr uint8_t kZlibHeader[2] = {0x78, 0x9c};

bool open_deflate(z_stream& z, int window_bits) {
    z = z_stream{};
    return deflateInit2(&z, kDeflateLevel, Z_DEFLATED, window_bits, kMemLevel,
                        Z_DEFAULT_STRATEGY) == Z_OK;
}

// Feeds all of `data` with `flush` at its end into `out`, which starts at
// `initial` bytes and doubles whenever deflate runs short of room.
bool run_deflate(z_stream& z, std::span<const uint8_t> data, int flush, size_t initial,
                 std::vector<uint8_t>& out) {
    const uint8_t* in = data.data();
    size_t in_left = data.size();
    size_t used = 0;
    out.resize(std::max<size_t>(initial, 64));
    for (;;) {
        const uInt in_chunk = static_cast<uInt>(std::min<size_t>(in_left, UINT_MAX));
        z.next_in = const_cast<Bytef*>(in);
        z.avail_in = in_chunk;
        if (out.size() - used < 64) out.resize(out.size() * 2);
        z.next_out = out.data() + used;
        z.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - used, UINT_MAX));
        const uInt room = z.avail_out;
        const bool final_chunk = in_chunk == in_left;
        const int rc = deflate(&z, final_chunk ? flush : Z_NO_FLUSH);
        const size_t consumed = in_chunk - z.avail_in;
        in += consumed;
        in_left -= consumed;
        used += room - z.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
        // A flush is complete once the input is gone and room was left over.
        if (flush != Z_FINISH && in_left == 0 && z.avail_out != 0) break;
    }
    out.resize(used);
    return true;
}

}  // namespace

std::vector<uint8_t> deflate_zlib(std::span<const uint8_t> data) {
    z_stream z;
    if (!open_deflate(z, kWindowBits)) return {};
    std::vector<uint8_t> out;
    const bool ok = run_deflate(z, data, Z_FINISH, deflateBound(&z, data.size()), out);
    deflateEnd(&z);
    if (!ok) return {};
    return out;
}

BandDeflater::BandDeflater() {
    // Negative window bits: raw deflate, the header and trailer come from
    // join_zlib_bands.
    open_ = open_deflate(z_, -kWindowBits);
}

BandDeflater::~BandDeflater() {
    if (open_) deflateEnd(&z_);
}

bool BandDeflater::deflate_band(std::span<const uint8_t> dictionary,
                                std::span<const uint8_t> data, bool last, DeflatedBand& out) {
    if (!open_) return false;
    if (used_ && deflateReset(&z_) != Z_OK) return false;
    used_ = true;
    if (dictionary.size() > kDeflateWindow) dictionary = dictionary.last(kDeflateWindow);
    if (!dictionary.empty() &&
        deflateSetDictionary(&z_, dictionary.data(), static_cast<uInt>(dictionary.size())) !=
            Z_OK) {
        return false;
    }
    // Images compress well; start small rather than zero-filling the bound.
    const size_t initial = data.size() / 8 + 1024;
    // A sync flush ends the band on a byte boundary without a final block.
    if (!run_deflate(z_, data, last ? Z_FINISH : Z_SYNC_FLUSH, initial, out.bytes)) return false;
    out.adler = static_cast<uint32_t>(adler32_z(1, data.data(), data.size()));
    out.input_length = data.size();
    return true;
}

std::vector<uint8_t> join_zlib_bands(std::span<const DeflatedBand> bands) {
    size_t total = sizeof kZlibHeader + 4;
    for (const DeflatedBand& b : bands) total += b.bytes.size();
    std::vector<uint8_t> out(total);
    uint8_t* p = std::copy_n(kZlibHeader, sizeof kZlibHeader, out.data());
    uLong adler = adler32(0, nullptr, 0);
    for (const DeflatedBand& b : bands) {
        p = std::copy(b.bytes.begin(), b.bytes.end(), p);
        adler = adler32_combine(adler, b.adler, static_cast<z_off_t>(b.input_length));
    }
    put_be32(p, static_cast<uint32_t>(adler));
    return out;
}

}  // namespace png
