// Base64 text of binary data (standard alphabet, "=" padding, no line breaks).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace backend {

std::string base64_encode(std::span<const uint8_t> bytes);

}  // namespace backend
