// How long a wait pauses between two evaluations of its condition.
#pragma once

#include <chrono>

namespace serve {

struct WaitPace {
    std::chrono::steady_clock::duration poll;      // the request's poll interval (at least 1 ms)
    std::chrono::steady_clock::duration probe;     // how long a call to a silent application is waited for
    std::chrono::steady_clock::duration ceiling;   // the longest pause an unanswered poll earns
};

// The pause after an evaluation that took `took`. An evaluation that found
// the application silent (`unanswered_in_a_row` of them so far) may have
// returned at once, refused without asking: it costs at least one probe's
// wait, doubling with each silent one in a row up to `ceiling`, so that a
// wait on a stopped application never polls back to back. Otherwise a slow
// evaluation is not repeated back to back either: four times its duration.
// Never less than the poll interval; the caller keeps it within the wait's end.
std::chrono::steady_clock::duration wait_pause(const WaitPace& pace, std::chrono::steady_clock::duration took,
                                               unsigned unanswered_in_a_row);

}  // namespace serve
