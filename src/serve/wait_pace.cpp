// How long a wait pauses between two evaluations of its condition.
#include "serve/wait_pace.h"

#include <algorithm>

namespace serve {
namespace {

// Even with a time-out of 0, where every call fails unsent, a silent poll
// is not repeated back to back.
constexpr std::chrono::milliseconds kLeastSilentPause{10};

}  // namespace

std::chrono::steady_clock::duration wait_pause(const WaitPace& pace, std::chrono::steady_clock::duration took,
                                               unsigned unanswered_in_a_row) {
    using Duration = std::chrono::steady_clock::duration;
    if (unanswered_in_a_row == 0) return std::max<Duration>(pace.poll, 4 * took);
    Duration silent = std::max<Duration>(pace.probe, kLeastSilentPause);
    const Duration ceiling = std::max(pace.ceiling, silent);
    for (unsigned i = 1; i < unanswered_in_a_row && silent < ceiling; ++i) silent *= 2;
    return std::max<Duration>(pace.poll, std::min(silent, ceiling));
}

}  // namespace serve
