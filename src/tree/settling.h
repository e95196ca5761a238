// The settling passes of tree reads. Applications build their trees lazily,
// so the first read of a window is repeated until two consecutive reads
// agree on the node count or the settle window has passed; the repeats end
// within the request's own time. After an action whose effect may come later
// than the action's own answer, the read is repeated until two consecutive
// reads agree on everything they show.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace tree {

inline constexpr std::chrono::milliseconds kSettleInterval{350};
inline constexpr std::chrono::milliseconds kSettleWindow{2000};

using Clock = std::chrono::steady_clock;

// `read(left)` reads within `left` and gives a result that converts to bool
// (true on success) and whose value `count(value)` counts nodes. The first
// read has all of `limit`, the request's own time. A repeat starts within the
// settle window, only when it can end within `limit` taking as long as the
// read before it, and it has only the time left; one that used up that time
// may be cut short, so the read before it stands. A failed read ends the
// pass with it, except a repeat that fails because the target has gone since
// (`gone(result)`): the read made before it is what the host asked for, and
// it says itself what it could not read.
template <class Result, class Read, class Count>
Result read_until_settled(Read&& read, Count&& count, std::chrono::milliseconds limit,
                          const std::function<bool(const Result&)>& gone = [](const Result&) { return false; },
                          const std::function<void(std::chrono::milliseconds)>& sleep =
                              [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
                          const std::function<Clock::time_point()>& now = [] { return Clock::now(); }) {
    using std::chrono::milliseconds;
    const Clock::time_point start = now();
    const Clock::time_point window_end = start + kSettleWindow;
    const Clock::time_point limit_end = start + limit;
    Clock::time_point began = start;
    Result last = read(limit);
    if (!last) return last;
    for (;;) {
        const Clock::time_point t = now();
        if (t + kSettleInterval > window_end || t + kSettleInterval + (t - began) > limit_end) break;
        sleep(kSettleInterval);
        began = now();
        const auto left = std::chrono::floor<milliseconds>(limit_end - began);
        if (left <= milliseconds(0)) break;
        Result next = read(left);
        if (!next && gone(next)) return last;
        if (!next) return next;
        if (now() - began >= left) return last;
        bool same = count(*next) == count(*last);
        last = std::move(next);
        if (same) break;
    }
    return last;
}

// How the read after an action waits for the application to be done.
struct QuietPlan {
    // No read after the first counts before this much time from the start:
    // what the application is known to take to carry an action out.
    std::chrono::milliseconds min_span{0};
    // Between the starts of two reads, which see each part of the window
    // about this far apart: longer than input takes to reach the
    // application and be handled there.
    std::chrono::milliseconds pause{0};
    // No read starts later than this after the start.
    std::chrono::milliseconds window{0};
};

// Reads, then reads again until two consecutive reads are `same` and the
// later one began no earlier than the plan's minimum span, or until the
// next read would begin past the window. A failed read ends the pass with
// it. The last read.
template <class Result, class Read, class Same>
Result read_until_unchanged(Read&& read, Same&& same, const QuietPlan& plan,
                            const std::function<void(std::chrono::milliseconds)>& sleep =
                                [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
                            const std::function<Clock::time_point()>& now = [] { return Clock::now(); }) {
    const Clock::time_point start = now();
    const Clock::time_point deadline = start + plan.window;
    const Clock::time_point span_end = start + std::min(plan.min_span, plan.window);
    Clock::time_point began = start;
    Result last = read();
    while (last) {
        const Clock::time_point t = now();
        const Clock::time_point next_at = std::max({span_end, began + plan.pause, t});
        if (next_at > deadline) break;
        if (next_at > t) sleep(std::chrono::ceil<std::chrono::milliseconds>(next_at - t));
        began = now();
        Result next = read();
        if (!next) return next;
        const bool settled = same(*next, *last);
        last = std::move(next);
        if (settled) break;
    }
    return last;
}

}  // namespace tree
