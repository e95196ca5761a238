// The wall clock in milliseconds since the Unix epoch.
#pragma once

#include <cstdint>

namespace backend {

// The current wall-clock time; 0 before 1970, saturating at the largest
// signed 64-bit value.
int64_t now_unix_ms();

// The same conversion for a given reading (seconds and nanoseconds since the
// epoch, nanoseconds in 0..999999999).
int64_t unix_ms_from(int64_t seconds, int64_t nanoseconds);

}  // namespace backend
