// UTF-16 offsets and budgets over UTF-8 text.
#include "linux/atspi/text_offsets.h"

#include <algorithm>

namespace linux_backend {
namespace {

// Length of the UTF-8 sequence led by `b`.
size_t sequence_length(unsigned char b) {
    if (b < 0x80) return 1;
    if (b >= 0xF0) return 4;
    if (b >= 0xE0) return 3;
    return 2;
}

uint32_t clamp_i32(uint64_t n) { return static_cast<uint32_t>(std::min<uint64_t>(n, kMaxI32)); }

}  // namespace

uint64_t char_count(std::string_view text) {
    uint64_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

uint32_t utf16_len(std::string_view text) {
    uint64_t n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
    }
    return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
}

std::pair<std::string, bool> truncate_utf16(std::string_view text, uint32_t max) {
    uint64_t units = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t len = sequence_length(static_cast<unsigned char>(text[i]));
        uint64_t width = len == 4 ? 2 : 1;
        if (units + width > max) {
            std::string out(text.substr(0, i));
            // Half a pair fits: it cannot stand alone.
            if (units < max) out += "\xEF\xBF\xBD";
            return {std::move(out), true};
        }
        units += width;
        i += len;
    }
    return {std::string(text), false};
}

std::optional<int32_t> utf16_to_char_offset(std::string_view text, uint32_t offset) {
    uint64_t position = 0;
    uint64_t index = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (position == offset) {
            if (index > kMaxI32) return std::nullopt;
            return static_cast<int32_t>(index);
        }
        if (position > offset) return std::nullopt;
        size_t len = sequence_length(static_cast<unsigned char>(text[i]));
        position += len == 4 ? 2 : 1;
        ++index;
        i += len;
    }
    if (position == offset) return static_cast<int32_t>(clamp_i32(index));
    return std::nullopt;
}

bool counts_utf16_units(int32_t count, std::string_view text) {
    uint32_t units = clamp_i32(utf16_len(text));
    uint32_t chars = clamp_i32(char_count(text));
    return count >= 0 && static_cast<uint32_t>(count) == units && units != chars;
}

}  // namespace linux_backend
