// Wall-clock milliseconds, saturating instead of overflowing.
#include "backend/wall_clock.h"

#include <time.h>

#include <limits>

namespace backend {

int64_t unix_ms_from(int64_t seconds, int64_t nanoseconds) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    if (seconds < 0) return 0;
    int64_t ms = 0;
    if (__builtin_mul_overflow(seconds, int64_t{1000}, &ms) ||
        __builtin_add_overflow(ms, nanoseconds / 1000000, &ms)) {
        return kMax;
    }
    return ms;
}

int64_t now_unix_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return unix_ms_from(ts.tv_sec, ts.tv_nsec);
}

}  // namespace backend
