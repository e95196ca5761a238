// The settling pass of a first tree read: applications build their trees
// lazily, so the first read of a window is repeated until two consecutive
// reads agree on the node count or the settle window has passed.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tree {

inline constexpr std::chrono::milliseconds kSettleInterval{350};
inline constexpr std::chrono::milliseconds kSettleWindow{2000};

using Clock = std::chrono::steady_clock;

// `read()` gives a result that converts to bool (true on success) and whose
// value `count(value)` counts nodes. A failed read ends the pass with it.
template <class Result, class Read, class Count>
Result read_until_settled(Read&& read, Count&& count,
                          const std::function<void(std::chrono::milliseconds)>& sleep =
                              [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
                          const std::function<Clock::time_point()>& now = [] { return Clock::now(); }) {
    const Clock::time_point deadline = now() + kSettleWindow;
    Result last = read();
    if (!last) return last;
    while (now() + kSettleInterval <= deadline) {
        sleep(kSettleInterval);
        Result next = read();
        if (!next) return next;
        bool same = count(*next) == count(*last);
        last = std::move(next);
        if (same) break;
    }
    return last;
}

}  // namespace tree
