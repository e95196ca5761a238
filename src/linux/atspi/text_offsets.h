// Converting between the host's UTF-16 offsets and AT-SPI's character
// offsets, and cutting text to a UTF-16 budget. Texts are valid UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace linux_backend {

inline constexpr uint32_t kMaxI32 = 2147483647;

// Characters up to U+FFFF count 1, characters above count 2.
uint32_t utf16_len(std::string_view text);

// The first `max` UTF-16 units of `text` (a cut surrogate pair at the end
// becomes U+FFFD) and whether anything was cut.
std::pair<std::string, bool> truncate_utf16(std::string_view text, uint32_t max);

// The character index at UTF-16 offset `offset`; none inside a pair, beyond
// the end, or when the index does not fit in 31 bits.
std::optional<int32_t> utf16_to_char_offset(std::string_view text, uint32_t offset);

// Whether an application that reported `count` characters for `text`
// evidently counts UTF-16 units.
bool counts_utf16_units(int32_t count, std::string_view text);

// The number of characters (code points) of `text`.
uint64_t char_count(std::string_view text);

}  // namespace linux_backend
