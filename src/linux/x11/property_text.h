// Decoding of X11 text properties into UTF-8 (pure; no X connection).
#pragma once

#include <string>
#include <string_view>

namespace linux_backend::x11 {

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Latin-1: each byte is the code point of the same value.
std::string decode_latin1(std::string_view bytes);

// The class of a WM_CLASS value: its NUL-separated pieces with empty ones
// skipped; the second piece, else the first, else empty; decoded as UTF-8.
std::string wm_class_name(std::string_view bytes);

}  // namespace linux_backend::x11
