// A small PNG reader for tests: checks the chunk layout and every CRC,
// inflates the IDAT with zlib and undoes the row filters.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace png_test {

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
    bool crc_ok = false;
};

struct DecodedPng {
    std::string error;  // empty when the file decoded
    std::vector<Chunk> chunks;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> raw;           // the inflated, still filtered stream
    std::vector<uint8_t> filter_types;  // one per row
    std::vector<uint8_t> pixels;        // RGB, unfiltered
};

inline uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

inline std::vector<Chunk> read_chunks(std::span<const uint8_t> file, std::string& error) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    std::vector<Chunk> chunks;
    if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin())) {
        error = "bad signature";
        return chunks;
    }
    size_t at = 8;
    while (at < file.size()) {
        if (file.size() - at < 12) {
            error = "truncated chunk header";
            return chunks;
        }
        const uint32_t length = be32(&file[at]);
        if (file.size() - at - 12 < length) {
            error = "truncated chunk";
            return chunks;
        }
        Chunk c;
        c.type.assign(reinterpret_cast<const char*>(&file[at + 4]), 4);
        c.data.assign(file.begin() + at + 8, file.begin() + at + 8 + length);
        const uint32_t stored = be32(&file[at + 8 + length]);
        c.crc_ok = crc32(0, &file[at + 4], 4 + length) == stored;
        chunks.push_back(std::move(c));
        at += 12 + length;
    }
    return chunks;
}

inline bool inflate_all(const std::vector<uint8_t>& in, size_t expected, std::vector<uint8_t>& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    out.assign(expected + 1, 0);  // one spare byte to notice excess data
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    const bool ok = rc == Z_STREAM_END && z.avail_in == 0 && z.total_out == expected;
    inflateEnd(&z);
    out.resize(expected);
    return ok;
}

inline uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    if (pb <= pc) return static_cast<uint8_t>(b);
    return static_cast<uint8_t>(c);
}

inline DecodedPng decode_png(std::span<const uint8_t> file) {
    DecodedPng d;
    d.chunks = read_chunks(file, d.error);
    if (!d.error.empty()) return d;
    for (const Chunk& c : d.chunks) {
        if (!c.crc_ok) {
            d.error = "bad CRC in " + c.type;
            return d;
        }
    }
    if (d.chunks.size() != 3 || d.chunks[0].type != "IHDR" || d.chunks[1].type != "IDAT" ||
        d.chunks[2].type != "IEND" || !d.chunks[2].data.empty()) {
        d.error = "chunks are not IHDR, one IDAT, IEND";
        return d;
    }
    const std::vector<uint8_t>& h = d.chunks[0].data;
    if (h.size() != 13 || h[8] != 8 || h[9] != 2 || h[10] != 0 || h[11] != 0 || h[12] != 0) {
        d.error = "IHDR is not 8-bit RGB, non-interlaced";
        return d;
    }
    d.width = be32(&h[0]);
    d.height = be32(&h[4]);
    const size_t row = size_t{d.width} * 3;
    if (!inflate_all(d.chunks[1].data, (row + 1) * d.height, d.raw)) {
        d.error = "IDAT does not inflate to exactly the image";
        return d;
    }
    d.pixels.assign(row * d.height, 0);
    std::vector<uint8_t> zero(row, 0);
    for (size_t y = 0; y < d.height; ++y) {
        const uint8_t type = d.raw[y * (row + 1)];
        const uint8_t* in = &d.raw[y * (row + 1) + 1];
        uint8_t* out = &d.pixels[y * row];
        const uint8_t* prior = y == 0 ? zero.data() : out - row;
        d.filter_types.push_back(type);
        for (size_t i = 0; i < row; ++i) {
            const int a = i >= 3 ? out[i - 3] : 0, b = prior[i], c = i >= 3 ? prior[i - 3] : 0;
            int pred;
            switch (type) {
                case 0: pred = 0; break;
                case 1: pred = a; break;
                case 2: pred = b; break;
                case 3: pred = (a + b) / 2; break;
                case 4: pred = paeth(a, b, c); break;
                default: d.error = "bad filter type"; return d;
            }
            out[i] = static_cast<uint8_t>(in[i] + pred);
        }
    }
    return d;
}

}  // namespace png_test
