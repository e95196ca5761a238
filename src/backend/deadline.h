// Deadlines on the monotonic clock built from durations a host gives.
#pragma once

#include <chrono>
#include <cstdint>

namespace backend {

using SteadyTime = std::chrono::steady_clock::time_point;

// `start` plus `ms` milliseconds; a sum beyond the clock's range gives the
// latest representable time (no deadline in practice) instead of wrapping
// into the past.
SteadyTime deadline_after(SteadyTime start, uint64_t ms);

// Monotonic now plus `ms`, saturating as above.
SteadyTime deadline_after(uint64_t ms);

// Milliseconds from `now_ms` until `deadline_ms` (both wall-clock
// milliseconds since the epoch); 0 when the deadline has passed.
uint64_t ms_until(int64_t deadline_ms, int64_t now_ms);

}  // namespace backend
