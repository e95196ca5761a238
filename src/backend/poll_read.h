// Reading again until a read shows what is waited for, within a time limit:
// the waits for an application to show what an action did.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace backend {

// The clock of a poll; tests give their own.
struct PollClock {
    using Clock = std::chrono::steady_clock;
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

// Reads; while `done(value)` is false, reads again `step` after the end of
// each read, as long as the next read would begin within `limit` of the
// start. A failed read ends the poll with it. The last read: the one that
// was waited for, or the one the time left standing.
template <class Result, class Read, class Done>
Result read_until(Read&& read, Done&& done, std::chrono::milliseconds limit, std::chrono::milliseconds step,
                  const PollClock& clock = PollClock{}) {
    const auto deadline = clock.now() + limit;
    Result last = read();
    while (last && !done(*last) && clock.now() + step <= deadline) {
        clock.sleep(step);
        last = read();
    }
    return last;
}

}  // namespace backend
