// String escapes and number forms of the reply writer.
#include "wire/json_writer.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "wire/float_text.h"
#include "wire/utf8.h"

namespace wire {
namespace {

// Bytes that cannot be copied as they are: controls, '"', '\\' and
// anything outside ASCII (checked for valid UTF-8).
constexpr bool needs_care(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

constexpr uint64_t has_zero_byte(uint64_t v) { return (v - kOnes) & ~v & kHighs; }

// Whether any of eight bytes needs care.
constexpr bool word_needs_care(uint64_t w) {
    return ((w & kHighs) | has_zero_byte(w ^ (kOnes * '"')) | has_zero_byte(w ^ (kOnes * '\\')) |
            ((w - kOnes * 0x20) & ~w & kHighs)) != 0;
}

}  // namespace

void JsonWriter::number(double v) {
    separate();
    if (!std::isfinite(v)) {
        put("null", 4);
        return;
    }
    std::string text;
    append_float_text(text, v);
    put(text.data(), text.size());
}

void JsonWriter::append_string(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    // Worst case: every byte becomes six.
    tail(n * 6 + 2);
    put('"');
    size_t run = 0;  // start of bytes not yet copied
    size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (!word_needs_care(w)) {
                i += 8;
                continue;
            }
        }
        unsigned char c = p[i];
        if (!needs_care(c)) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            size_t len = utf8_sequence_length(p + i, n - i);
            if (len != 0) {
                i += len;
                continue;
            }
        }
        put(s.data() + run, i - run);
        switch (c) {
            case '"': put("\\\"", 2); break;
            case '\\': put("\\\\", 2); break;
            case '\b': put("\\b", 2); break;
            case '\t': put("\\t", 2); break;
            case '\n': put("\\n", 2); break;
            case '\f': put("\\f", 2); break;
            case '\r': put("\\r", 2); break;
            default:
                if (c < 0x20) {
                    const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                    put(esc, 6);
                } else {
                    put("\xEF\xBF\xBD", 3);  // U+FFFD for a byte that is not UTF-8
                }
        }
        ++i;
        run = i;
    }
    put(s.data() + run, n - run);
    put('"');
}

}  // namespace wire
