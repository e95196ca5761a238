// The handshake's time limits, as every backend applies them.
#pragma once

#include <cstdint>

namespace backend {

struct Timeouts {
    // Bounds the wait for a new accessibility-bus connection.
    uint32_t connection_timeout_ms = 0;
    // The method-call time-out of the accessibility-bus and portal connections.
    uint32_t transaction_timeout_ms = 0;
};

}  // namespace backend
