// A rectangle in screen pixels, as the wire carries it.
#pragma once

#include <cstdint>

namespace serve {

struct ScreenRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const ScreenRect&) const = default;
};

}  // namespace serve
