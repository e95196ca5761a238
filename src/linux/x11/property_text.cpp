// Decoding of X11 text properties into UTF-8.
#include "linux/x11/property_text.h"

#include <vector>

#include "wire/utf8.h"

namespace linux_backend::x11 {

namespace {

// Length of the longest start of a well-formed sequence at `p` (which holds no
// complete one), at least 1: the bytes one U+FFFD stands for.
size_t invalid_run(const unsigned char* p, size_t avail) {
    unsigned char b = p[0];
    size_t want = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        want = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        want = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        want = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    if (avail < 2 || p[1] < lo || p[1] > hi) return 1;
    size_t k = 2;
    while (k + 1 < want && k < avail && (p[k] & 0xC0) == 0x80) ++k;
    return k;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    std::string out;
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        size_t len = wire::utf8_sequence_length(p + i, n - i);
        if (len != 0) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append(kReplacement);
            i += invalid_run(p + i, n - i);
        }
    }
    return out;
}

std::string decode_latin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

std::string wm_class_name(std::string_view bytes) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start <= bytes.size() && pieces.size() < 2) {
        size_t end = bytes.find('\0', start);
        if (end == std::string_view::npos) end = bytes.size();
        if (end > start) pieces.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.empty()) return {};
    return decode_utf8_lossy(pieces.size() >= 2 ? pieces[1] : pieces[0]);
}

}  // namespace linux_backend::x11
