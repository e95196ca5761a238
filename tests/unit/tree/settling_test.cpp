// The first read of a window: repeated while it grows, within the request's
// own time. The read after an action: repeated until two consecutive reads
// agree, not before the toolkit's own delay has passed, within its window;
// reads begin at least a pause apart.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "tree/settling.h"
#include "wire/result.h"

namespace tree {
namespace {

using std::chrono::milliseconds;
using Read = wire::Result<int>;

struct Reads {
    std::vector<int> began_ms;  // when each read began
    Read result = 0;
};

// Each read takes `read_ms` on the fake clock.
Reads run(std::vector<Read> values, const QuietPlan& plan, int read_ms) {
    Clock::time_point t{};
    std::deque<Read> reads(values.begin(), values.end());
    Reads out;
    auto ms = [&] { return static_cast<int>(std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count()); };
    out.result = read_until_unchanged<Read>(
        [&] {
            out.began_ms.push_back(ms());
            t += milliseconds(read_ms);
            Read r = reads.front();
            if (reads.size() > 1) reads.pop_front();
            return r;
        },
        [](int a, int b) { return a == b; }, plan, [&](milliseconds d) { t += d; }, [&] { return t; });
    return out;
}

TEST(ReadUntilUnchanged, StopsWhenTwoReadsAgree) {
    const Read failed = wire::err(std::string("gone"));
    const QuietPlan input{milliseconds(0), milliseconds(50), milliseconds(1000)};
    const QuietPlan toolkit{milliseconds(300), milliseconds(50), milliseconds(1300)};
    struct Case {
        const char* what;
        std::vector<Read> reads;  // the last one repeats
        QuietPlan plan;
        std::vector<int> began_ms;
        Read result;
        int read_ms = 5;
    };
    const Case cases[] = {
        {"nothing changes", {1}, input, {0, 50}, 1},
        {"the input lands after the first read", {1, 2}, input, {0, 50, 100}, 2},
        // Reads longer than the pause follow each other at once.
        {"slow reads", {1, 2}, input, {0, 80, 160}, 2, 80},
        {"a failure ends it", {1, failed}, input, {0, 50}, failed},
        {"a first failure is the answer", {failed}, input, {0}, failed},
        // The second read waits for the toolkit's delay, not only the pause.
        {"effect after the toolkit's delay", {1, 2}, toolkit, {0, 300, 350}, 2},
        {"no effect at all", {1}, toolkit, {0, 300}, 1},
        // Without a window there is one read.
        {"no window", {1, 2}, QuietPlan{}, {0}, 1},
        // A delay longer than the window: one more read at its end.
        {"window shorter than the delay", {1, 2}, {milliseconds(500), milliseconds(50), milliseconds(200)},
         {0, 200}, 2},
    };
    for (const Case& k : cases) {
        Reads r = run(k.reads, k.plan, k.read_ms);
        EXPECT_EQ(r.began_ms, k.began_ms) << k.what;
        EXPECT_EQ(r.result, k.result) << k.what;
    }
}

// A first read is repeated while its node count grows; a repeat that finds
// the target gone leaves the read made before it, any other failure ends
// the pass with it.
TEST(ReadUntilSettled, ARepeatThatFindsTheTargetGoneKeepsTheReadBeforeIt) {
    const Read gone = wire::err(std::string("gone"));
    const Read other = wire::err(std::string("timed out"));
    struct Case {
        const char* what;
        std::vector<Read> reads;  // the last one repeats
        Read result;
    } cases[] = {
        {"settled at once", {3}, 3},
        {"grows, then settles", {3, 5}, 5},
        {"gone on the repeat", {3, gone}, 3},
        {"gone after growing", {3, 5, gone}, 5},
        {"another failure ends it", {3, other}, other},
        {"gone on the first read", {gone}, gone},
    };
    for (const Case& k : cases) {
        Clock::time_point t{};
        std::deque<Read> reads(k.reads.begin(), k.reads.end());
        Read r = read_until_settled<Read>(
            [&](milliseconds) {
                Read next = reads.front();
                if (reads.size() > 1) reads.pop_front();
                return next;
            },
            [](int n) { return n; }, milliseconds(10000), [](const Read& failed) { return failed.error() == "gone"; },
            [&](milliseconds d) { t += d; }, [&] { return t; });
        EXPECT_EQ(r, k.result) << k.what;
    }
}

// The repeats of a first read end within the request's own time: a repeat
// starts only when it can end in time taking as long as the read before it,
// and one cut short by the time it had leaves the read before it.
TEST(ReadUntilSettled, RepeatsEndWithinTheRequestsOwnTime) {
    constexpr int kCut = 99;  // what a read cut short by its time shows
    struct Case {
        const char* what;
        int limit_ms;
        std::vector<int> read_ms;  // each read's own time; the last one repeats
        std::vector<int> began_ms;
        Read result;               // the n-th read shows n
    } cases[] = {
        {"a long limit: repeats through the settle window", 10000, {100}, {0, 450, 900, 1350, 1800}, 5},
        {"a short limit ends the repeats within it", 1000, {90}, {0, 440, 880}, 3},
        {"a repeat cut short leaves the read before it", 1000, {100, 600}, {0, 450}, 1},
        {"a read too slow to repeat in time", 1500, {800}, {0}, 1},
        {"a slow read under a long limit is repeated", 10000, {1500}, {0, 1850}, 2},
    };
    for (const Case& k : cases) {
        Clock::time_point t{};
        auto ms = [&] { return static_cast<int>(std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count()); };
        std::vector<int> began;
        Read r = read_until_settled<Read>(
            [&](milliseconds left) {
                const int n = static_cast<int>(began.size());
                began.push_back(ms());
                const milliseconds own(k.read_ms[std::min<size_t>(n, k.read_ms.size() - 1)]);
                if (own > left) {
                    t += left;
                    return Read(kCut);
                }
                t += own;
                return Read(n + 1);
            },
            [](int n) { return n; }, milliseconds(k.limit_ms), [](const Read&) { return false; },
            [&](milliseconds d) { t += d; }, [&] { return t; });
        EXPECT_EQ(began, k.began_ms) << k.what;
        EXPECT_EQ(r, k.result) << k.what;
        if (k.limit_ms < 2000) {
            EXPECT_LE(ms(), k.limit_ms) << k.what;
        }
    }
}

TEST(ReadUntilUnchanged, AnApplicationThatKeepsChangingIsReadUntilTheWindowEnds) {
    Clock::time_point t{};
    int value = 0;
    std::vector<int> began;
    Read last = read_until_unchanged<Read>(
        [&] {
            began.push_back(static_cast<int>(std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count()));
            t += milliseconds(5);
            return Read(++value);
        },
        [](int a, int b) { return a == b; }, QuietPlan{milliseconds(0), milliseconds(50), milliseconds(200)},
        [&](milliseconds d) { t += d; }, [&] { return t; });
    EXPECT_EQ(began, (std::vector<int>{0, 50, 100, 150, 200}));
    EXPECT_EQ(last, 5);
}

}  // namespace
}  // namespace tree
