// The unbounded queue from the main thread to the worker.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "wire/request.h"

namespace serve {

using namespace wire;

class RequestQueue {
public:
    // Never blocks. Hands the request back (returns false) when the worker
    // has gone.
    bool send(Request& request) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (receiver_gone_) return false;
            items_.push_back(std::move(request));
        }
        ready_.notify_one();
        return true;
    }

    // Waits for the next request; empty once the sender has closed the queue.
    std::optional<Request> receive() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !items_.empty() || sender_gone_; });
        if (items_.empty()) return std::nullopt;
        Request r = std::move(items_.front());
        items_.pop_front();
        return r;
    }

    void close_sender() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sender_gone_ = true;
        }
        ready_.notify_all();
    }

    void close_receiver() {
        std::lock_guard<std::mutex> lock(mutex_);
        receiver_gone_ = true;
        items_.clear();
    }

private:
    std::mutex mutex_;  // guards everything below
    std::condition_variable ready_;
    std::deque<Request> items_;
    bool sender_gone_ = false;
    bool receiver_gone_ = false;
};

}  // namespace serve
