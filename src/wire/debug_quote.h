// Texts quoted for diagnostics: double quotes with debug escapes.
#pragma once

#include <string>
#include <string_view>

namespace wire {

// `text` between double quotes, with '"' and '\' escaped, tab, carriage return,
// line feed and NUL as \t \r \n \0, other control characters as \u{hex}, and
// each byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string debug_quote(std::string_view text);

}  // namespace wire
