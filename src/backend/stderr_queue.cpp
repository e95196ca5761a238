// Lines on their way to a descriptor that its reader may never drain.
#include "backend/stderr_queue.h"

#include <algorithm>
#include <utility>

#include "backend/fill_text.h"
#include "backend/write_all.h"

namespace backend {

std::string dropped_lines_line(uint64_t count) {
    return fill_text("标准错误输出阻塞，丢弃了 {} 行\n", {std::to_string(count)});
}

StderrQueue::StderrQueue(int fd, size_t max_bytes) : fd_(fd), max_bytes_(max_bytes) {}

void StderrQueue::push(std::string line) {
    {
        std::lock_guard<std::mutex> lk(mu_);
        std::string notice = pending_dropped_ != 0 ? dropped_lines_line(pending_dropped_) : std::string();
        const size_t need = line.size() + notice.size();
        // One line of any length fits an empty queue, so that a long one is not lost for its length.
        if (!lines_.empty() && bytes_ + need > max_bytes_) {
            ++pending_dropped_;
            ++dropped_;
            return;
        }
        if (!notice.empty()) {
            lines_.push_back(std::move(notice));
            pending_dropped_ = 0;
        }
        lines_.push_back(std::move(line));
        bytes_ += need;
    }
    wake_writer_.notify_one();
}

void StderrQueue::run_writer() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
        wake_writer_.wait(lk, [&] { return !lines_.empty() || pending_dropped_ != 0 || stopping_; });
        if (lines_.empty() && pending_dropped_ == 0) return;  // stopping, and all written
        // Having got here, the writer is through: lines dropped after the
        // last queued one are told now.
        if (lines_.empty()) {
            lines_.push_back(dropped_lines_line(pending_dropped_));
            pending_dropped_ = 0;
        }
        std::string batch;
        for (const std::string& l : lines_) batch += l;
        lines_.clear();
        bytes_ = 0;
        writing_ = true;
        lk.unlock();
        // Failures are ignored: there is nowhere left to report them.
        (void)write_all(fd_, batch);
        lk.lock();
        writing_ = false;
        ++writes_;
        wake_flushers_.notify_all();
    }
}

void StderrQueue::stop() {
    {
        std::lock_guard<std::mutex> lk(mu_);
        stopping_ = true;
    }
    wake_writer_.notify_one();
}

bool StderrQueue::flush(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit * 10;
    std::unique_lock<std::mutex> lk(mu_);
    while (!idle_locked()) {
        const uint64_t writes = writes_;
        const auto until = std::min(end, std::chrono::steady_clock::now() + limit);
        if (!wake_flushers_.wait_until(lk, until, [&] { return idle_locked() || writes_ != writes; })) return false;
    }
    return true;
}

uint64_t StderrQueue::dropped() const {
    std::lock_guard<std::mutex> lk(mu_);
    return dropped_;
}

}  // namespace backend
