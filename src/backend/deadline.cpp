// Saturating deadline arithmetic.
#include "backend/deadline.h"

#include <limits>

namespace backend {

SteadyTime deadline_after(SteadyTime start, uint64_t ms) {
    using Rep = SteadyTime::duration::rep;
    constexpr Rep kPerMs =
        std::chrono::duration_cast<SteadyTime::duration>(std::chrono::milliseconds(1)).count();
    Rep ticks = 0;
    Rep sum = 0;
    if (ms > static_cast<uint64_t>(std::numeric_limits<Rep>::max()) ||
        __builtin_mul_overflow(static_cast<Rep>(ms), kPerMs, &ticks) ||
        __builtin_add_overflow(start.time_since_epoch().count(), ticks, &sum)) {
        return SteadyTime::max();
    }
    return SteadyTime(SteadyTime::duration(sum));
}

SteadyTime deadline_after(uint64_t ms) {
    return deadline_after(std::chrono::steady_clock::now(), ms);
}

uint64_t ms_until(int64_t deadline_ms, int64_t now_ms) {
    if (deadline_ms <= now_ms) return 0;
    // The difference of two signed 64-bit values always fits in 64 unsigned bits.
    return static_cast<uint64_t>(deadline_ms) - static_cast<uint64_t>(now_ms);
}

}  // namespace backend
