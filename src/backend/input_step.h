// Abstract input steps and the sinks that deliver them.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace backend {

namespace step {
struct Motion {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const Motion&) const = default;
};
// Button codes: 0 left, 1 right, 2 middle.
struct Button {
    bool pressed = false;
    uint8_t button = 0;
    bool operator==(const Button&) const = default;
};
struct Wheel {
    int32_t amount = 0;
    bool horizontal = false;
    bool operator==(const Wheel&) const = default;
};
struct Key {
    std::string name;
    bool pressed = false;
    bool operator==(const Key&) const = default;
};
}  // namespace step

using InputStep = std::variant<step::Motion, step::Button, step::Wheel, step::Key>;

// Delivers steps in order and says how many were delivered: delivery stops
// at the first step that cannot be delivered.
class InputSink {
public:
    virtual ~InputSink() = default;
    virtual uint32_t send(const std::vector<InputStep>& steps) = 0;
};

}  // namespace backend
