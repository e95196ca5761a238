// Lines on their way to a descriptor that its reader may never drain.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace backend {

// The line written where lines were dropped.
std::string dropped_lines_line(uint64_t count);

// Whole lines for `fd`, written in order by a writer of their own
// (`run_writer`, on a thread of the owner's choosing), so that whoever has
// something to say never waits for the reader. While the writer is stuck
// behind a reader that does not read, at most `max_bytes` wait; later lines
// are dropped and counted, and the count takes their place as one line once
// the writer gets through again.
class StderrQueue {
public:
    StderrQueue(int fd, size_t max_bytes);
    StderrQueue(const StderrQueue&) = delete;
    StderrQueue& operator=(const StderrQueue&) = delete;

    // Queues `line` (with its own line feed), or drops it when full.
    void push(std::string line);
    // Writes what is queued, in order, until stop() and then everything
    // queued before it are done. Blocks in write() as long as the reader does.
    void run_writer();
    // run_writer returns once what is queued is written.
    void stop();
    // Waits until every line queued so far is written; true when they were.
    // Gives up once `limit` passed without a write done (a reader that does
    // not read), and after ten times `limit` in all (one that reads slowly).
    bool flush(std::chrono::milliseconds limit);
    // Lines dropped since the start.
    uint64_t dropped() const;

private:
    bool idle_locked() const { return lines_.empty() && !writing_ && pending_dropped_ == 0; }

    const int fd_;
    const size_t max_bytes_;
    mutable std::mutex mu_;
    std::condition_variable wake_writer_;
    std::condition_variable wake_flushers_;
    std::deque<std::string> lines_;
    size_t bytes_ = 0;
    uint64_t pending_dropped_ = 0;  // dropped since the last line queued
    uint64_t dropped_ = 0;
    bool writing_ = false;
    uint64_t writes_ = 0;  // writes done
    bool stopping_ = false;
};

}  // namespace backend
