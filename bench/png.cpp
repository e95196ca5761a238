// Encoding speed and size of a busy 1900x1040 window image: the threaded
// encoder, the same on one thread, and a plain reference (scalar filter
// choice, one zlib call at level 6) such as a simple in-process encoder uses;
// then the resize to a 1000-pixel longest edge.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "png/png_encoder.h"
#include "png/resize.h"

namespace {

constexpr uint32_t kWidth = 1900;
constexpr uint32_t kHeight = 1040;

struct Lcg {
    uint32_t s = 12345;
    uint32_t next() { return s = s * 1664525u + 1013904223u; }
};

// A window-like picture: title bar gradient, side panel, toolbar icons,
// lines of "text" made of small strokes, a photo-like noisy gradient and flat
// areas in between.
std::vector<uint8_t> busy_image() {
    std::vector<uint8_t> px(size_t{kWidth} * kHeight * 3);
    Lcg rng;
    auto put = [&](uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t* p = &px[(size_t{y} * kWidth + x) * 3];
        p[0] = r;
        p[1] = g;
        p[2] = b;
    };
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) put(x, y, 246, 245, 244);
    for (uint32_t y = 0; y < 36; ++y)  // title bar
        for (uint32_t x = 0; x < kWidth; ++x)
            put(x, y, static_cast<uint8_t>(40 + y * 2), static_cast<uint8_t>(60 + y * 2),
                static_cast<uint8_t>(110 + x * 100 / kWidth));
    for (uint32_t y = 36; y < kHeight; ++y)  // side panel
        for (uint32_t x = 0; x < 260; ++x) put(x, y, 232, 234, 238);
    for (uint32_t i = 0; i < 40; ++i)  // toolbar icons
        for (uint32_t y = 44; y < 68; ++y)
            for (uint32_t x = 270 + i * 32; x < 294 + i * 32; ++x)
                put(x, y, static_cast<uint8_t>(i * 37), static_cast<uint8_t>(x * 3 + y),
                    static_cast<uint8_t>(200 - i * 3));
    // Text: rows of glyphs 7x12 with one-pixel strokes, anti-aliased grey.
    auto text_block = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
        for (uint32_t line = y0; line + 14 < y1; line += 18) {
            uint32_t x = x0;
            while (x + 8 < x1) {
                if (rng.next() % 7 == 0) {  // word gap
                    x += 5;
                    continue;
                }
                const uint32_t bits = rng.next();
                for (uint32_t gy = 0; gy < 12; ++gy)
                    for (uint32_t gx = 0; gx < 7; ++gx) {
                        const bool stroke = (bits >> ((gy * 3 + gx) % 32) & 1) &&
                                            (gx == 0 || gx == 6 || gy % 5 == 0 ||
                                             (bits >> 7 & 1 ? gx == gy / 2 : gx == 3));
                        if (stroke) {
                            const uint8_t v = static_cast<uint8_t>(30 + (gx * 17 + gy * 5) % 60);
                            put(x + gx, line + gy, v, v, static_cast<uint8_t>(v + 10));
                        }
                    }
                x += 8;
            }
        }
    };
    text_block(12, 50, 250, kHeight - 10);    // panel entries
    text_block(280, 90, 1300, 700);           // document text
    text_block(1330, 420, kWidth - 20, kHeight - 20);
    for (uint32_t y = 90; y < 400; ++y)  // a photo: noisy gradient
        for (uint32_t x = 1330; x < kWidth - 20; ++x) {
            const uint32_t n = rng.next() >> 28;
            put(x, y, static_cast<uint8_t>((x - 1330) * 200 / 550 + n),
                static_cast<uint8_t>((y - 90) * 180 / 310 + n),
                static_cast<uint8_t>(120 + n * 4));
        }
    for (uint32_t y = 720; y < kHeight - 20; ++y)  // a smooth chart area
        for (uint32_t x = 280; x < 1300; ++x) {
            const bool bar = (x / 40) % 2 == 0 && y > 1000 - (x * 7 % 260);
            put(x, y, bar ? 70 : 250, bar ? 130 : 250, bar ? 190 : 252);
        }
    return px;
}

// The plain reference: five trial rows per row, scalar costs, one
// compress call at level 6, written as the same three chunks.
std::vector<uint8_t> reference_png(const std::vector<uint8_t>& px) {
    const size_t row = size_t{kWidth} * 3;
    std::vector<uint8_t> raw((row + 1) * kHeight);
    std::vector<uint8_t> zero(row, 0), trial(row), best(row);
    for (uint32_t y = 0; y < kHeight; ++y) {
        const uint8_t* cur = &px[y * row];
        const uint8_t* prev = y == 0 ? zero.data() : &px[(y - 1) * row];
        uint64_t best_cost = UINT64_MAX;
        uint8_t best_type = 0;
        for (uint8_t f = 0; f < 5; ++f) {
            uint64_t cost = 0;
            for (size_t i = 0; i < row; ++i) {
                const int a = i >= 3 ? cur[i - 3] : 0, b = prev[i], c = i >= 3 ? prev[i - 3] : 0;
                int pred = 0;
                if (f == 1) pred = a;
                if (f == 2) pred = b;
                if (f == 3) pred = (a + b) / 2;
                if (f == 4) {
                    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                              pc = std::abs(p - c);
                    pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                }
                trial[i] = static_cast<uint8_t>(cur[i] - pred);
                cost += trial[i] < 128 ? trial[i] : 256 - trial[i];
            }
            if (cost < best_cost) {
                best_cost = cost;
                best_type = f;
                best.swap(trial);
            }
        }
        raw[y * (row + 1)] = best_type;
        std::copy(best.begin(), best.end(), raw.begin() + y * (row + 1) + 1);
    }
    uLongf size = compressBound(raw.size());
    std::vector<uint8_t> out(size);
    compress2(out.data(), &size, raw.data(), raw.size(), 6);
    out.resize(size);
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    const uint8_t ihdr[13] = {0, 0, kWidth >> 8, kWidth & 0xff, 0, 0, kHeight >> 8, kHeight & 0xff,
                              8, 2, 0, 0, 0};
    png::write_png_chunk(file, "IHDR", ihdr);
    png::write_png_chunk(file, "IDAT", out);
    png::write_png_chunk(file, "IEND", {});
    return file;
}

struct Figures {
    double median_ms = 0;
    size_t bytes = 0;
};

Figures measure(const char* name, int rounds, const std::function<size_t()>& encode) {
    size_t bytes = encode();  // warm-up
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        bytes = encode();
        const auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-24s median %7.2f ms  min %7.2f ms  %8zu bytes\n", name, ms[ms.size() / 2],
                ms.front(), bytes);
    return {ms[ms.size() / 2], bytes};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const std::vector<uint8_t> px = busy_image();
    std::printf("image %ux%u RGB, %u encoder threads by default\n", kWidth, kHeight,
                png::default_worker_threads());
    const Figures threaded = measure("encode_png, threaded", rounds, [&] {
        return png::encode_png(px, kWidth, kHeight).size();
    });
    const Figures single = measure("encode_png, one thread", rounds, [&] {
        return png::encode_png(px, kWidth, kHeight, 1).size();
    });
    const Figures reference =
        measure("plain reference", rounds, [&] { return reference_png(px).size(); });
    std::printf("threaded vs reference: %.2fx faster, %+.2f%% bytes\n",
                reference.median_ms / threaded.median_ms,
                100.0 * (double(threaded.bytes) - double(reference.bytes)) / double(reference.bytes));
    std::printf("one thread vs reference: %.2fx faster, %+.2f%% bytes\n",
                reference.median_ms / single.median_ms,
                100.0 * (double(single.bytes) - double(reference.bytes)) / double(reference.bytes));
    measure("resize to 1000x547", rounds,
            [&] { return png::resize_rgb(px, kWidth, kHeight, 1000, 547).size(); });
    measure("resize, one thread", rounds,
            [&] { return png::resize_rgb(px, kWidth, kHeight, 1000, 547, 1).size(); });
    return 0;
}
