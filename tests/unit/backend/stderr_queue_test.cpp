// Lines for a reader that may never read: pushing never waits for it, what
// does not fit is dropped and counted in its place, and the end is bounded.
#include "backend/stderr_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace backend {
namespace {

using namespace std::chrono_literals;

std::string numbered(int i) { return "line " + std::to_string(i) + std::string(90, '.') + "\n"; }

// A pipe whose buffer is full, so that the writer's first write blocks
// until the test reads.
struct FullPipe {
    int rd = -1, wr = -1;
    size_t filled = 0;
    FullPipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        rd = fds[0];
        wr = fds[1];
        ::fcntl(wr, F_SETPIPE_SZ, 4096);
        ::fcntl(wr, F_SETFL, O_NONBLOCK);
        const std::string chunk(512, '#');
        for (ssize_t n; (n = ::write(wr, chunk.data(), chunk.size())) > 0;) filled += static_cast<size_t>(n);
        // The last bytes of room, which a chunk does not fit.
        while (::write(wr, "#", 1) == 1) ++filled;
        ::fcntl(wr, F_SETFL, 0);
    }
    ~FullPipe() {
        if (rd >= 0) ::close(rd);
        if (wr >= 0) ::close(wr);
    }
    // Everything after the filling, once the write end is closed.
    std::future<std::string> read_all() {
        return std::async(std::launch::async, [this] {
            std::string all;
            char buf[4096];
            for (ssize_t n; (n = ::read(rd, buf, sizeof buf)) != 0;) {
                if (n > 0) all.append(buf, static_cast<size_t>(n));
            }
            return all.substr(filled);
        });
    }
};

// Pushes must return whatever the reader does; a hang fails here, not in ctest's time-out.
void push_all(StderrQueue& q, int from, int to) {
    auto pushing = std::async(std::launch::async, [&] {
        for (int i = from; i < to; ++i) q.push(numbered(i));
    });
    ASSERT_EQ(pushing.wait_for(20s), std::future_status::ready) << "a push waited for the reader";
}

// Checks that `text` holds lines 0 to `total` - 1 in order, with counts
// of dropped lines in their place, each count exactly the lines it stands
// for; returns how many the counts add up to.
uint64_t check_counted(const std::string& text, int total) {
    const std::string count_head = "标准错误输出阻塞，丢弃了 ";
    int next = 0;          // the number the next line must have
    uint64_t counted = 0;  // lost since it, as the last count tells
    uint64_t sum = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        EXPECT_NE(end, std::string::npos) << text.substr(at);
        if (end == std::string::npos) break;
        const std::string line = text.substr(at, end + 1 - at);
        at = end + 1;
        if (line.rfind(count_head, 0) == 0) {
            EXPECT_EQ(counted, 0u) << "two counts in a row: " << line;
            counted = std::stoull(line.substr(count_head.size()));
            EXPECT_EQ(line, count_head + std::to_string(counted) + " 行\n");
            sum += counted;
            continue;
        }
        EXPECT_EQ(line, numbered(next + static_cast<int>(counted)));
        next += static_cast<int>(counted) + 1;
        counted = 0;
    }
    EXPECT_EQ(next + static_cast<int>(counted), total);
    return sum;
}

TEST(StderrQueue, AReaderThatReadsGetsEveryLineInOrder) {
    FullPipe pipe;
    StderrQueue q(pipe.wr, 64 * 1024);
    std::thread writer([&] { q.run_writer(); });
    auto out = pipe.read_all();
    push_all(q, 0, 200);
    EXPECT_TRUE(q.flush(20s));
    q.stop();
    writer.join();
    ::close(std::exchange(pipe.wr, -1));
    std::string expected;
    for (int i = 0; i < 200; ++i) expected += numbered(i);
    EXPECT_EQ(out.get(), expected);
    EXPECT_EQ(q.dropped(), 0u);
}

TEST(StderrQueue, WhileTheReaderDoesNotReadLinesAreDroppedAndCountedInTheirPlace) {
    FullPipe pipe;
    StderrQueue q(pipe.wr, 1000);  // ten lines
    std::thread writer([&] { q.run_writer(); });
    push_all(q, 0, 100);
    const uint64_t dropped = q.dropped();
    EXPECT_GE(dropped, 80u);
    // The end does not wait for a reader that does not read.
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(q.flush(300ms));
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);

    // The reader comes back: what was kept, the count, then what follows.
    auto out = pipe.read_all();
    EXPECT_TRUE(q.flush(20s));
    q.push("after\n");
    q.stop();
    writer.join();
    ::close(std::exchange(pipe.wr, -1));
    std::string text = out.get();
    // What waited when the reader stopped, the counts in place of the rest,
    // then what came after.
    ASSERT_TRUE(text.ends_with("after\n")) << text;
    text.resize(text.size() - 6);
    EXPECT_EQ(check_counted(text, 100), dropped);
    EXPECT_EQ(q.dropped(), dropped);
}

TEST(StderrQueue, EachCountStandsWhereItsLinesWereLost) {
    FullPipe pipe;
    StderrQueue q(pipe.wr, 1000);
    std::thread writer([&] { q.run_writer(); });
    push_all(q, 0, 30);
    ASSERT_GT(q.dropped(), 0u);
    // The reader comes back while lines keep coming, however the two interleave.
    auto out = pipe.read_all();
    for (int i = 30; i < 300; i += 10) push_all(q, i, i + 10);
    q.stop();
    writer.join();
    ::close(std::exchange(pipe.wr, -1));
    EXPECT_EQ(check_counted(out.get(), 300), q.dropped());
}

TEST(StderrQueue, ALineLongerThanTheQueueStillGoesWhenNothingWaits) {
    FullPipe pipe;
    StderrQueue q(pipe.wr, 100);
    std::thread writer([&] { q.run_writer(); });
    auto out = pipe.read_all();
    const std::string long_line = std::string(5000, 'x') + "\n";
    q.push(long_line);
    q.stop();
    writer.join();
    ::close(std::exchange(pipe.wr, -1));
    EXPECT_EQ(out.get(), long_line);
}

}  // namespace
}  // namespace backend
