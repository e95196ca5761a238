// The action-call launcher and its outcome judgement.
#include "backend/action_call.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "backend/threads.h"
#include "wire/wire_text.h"

namespace backend {
namespace {

using Clock = std::chrono::steady_clock;

// Calls whose thread has not finished. Taken by compare-and-swap, freed only
// by the call thread itself, so abandoned calls keep their place.
std::atomic<uint32_t> g_outstanding{0};

bool take_slot() {
    uint32_t n = g_outstanding.load();
    while (n < kMaxActionCalls) {
        if (g_outstanding.compare_exchange_weak(n, n + 1)) return true;
    }
    return false;
}

// The one-shot result channel from a call thread to its launcher.
struct CallChannel {
    std::mutex mu;  // guards `result` and `closed`
    std::condition_variable cv;
    std::optional<CallResult> result;
    bool closed = false;  // the call thread sent its result or ended without one
};

// The sending end, owned by the call thread: closes the channel when it goes,
// so a thread that ends without a result is still seen.
class CallSender {
public:
    explicit CallSender(std::shared_ptr<CallChannel> channel) : channel_(std::move(channel)) {}
    CallSender(const CallSender&) = delete;
    CallSender& operator=(const CallSender&) = delete;
    ~CallSender() { close(std::nullopt); }

    void send(CallResult result) { close(std::move(result)); }

private:
    void close(std::optional<CallResult> result) {
        if (!channel_) return;
        {
            std::lock_guard<std::mutex> lock(channel_->mu);
            channel_->result = std::move(result);
            channel_->closed = true;
        }
        channel_->cv.notify_all();
        channel_.reset();
    }

    std::shared_ptr<CallChannel> channel_;
};

// What the channel holds once closed: the result, or the failure that stands
// for a thread that ended without one.
CallResult closed_result(CallChannel& channel) {
    if (channel.result) return std::move(*channel.result);
    return wire::err(std::string(wire::kCallThreadNoResult));
}

std::optional<CallResult> receive_until(CallChannel& channel, Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(channel.mu);
    if (!channel.cv.wait_until(lock, deadline, [&] { return channel.closed; })) return std::nullopt;
    return closed_result(channel);
}

std::optional<CallResult> try_receive(CallChannel& channel) {
    std::lock_guard<std::mutex> lock(channel.mu);
    if (!channel.closed) return std::nullopt;
    return closed_result(channel);
}

void action_call_thread_main(ActionCall call, const std::shared_ptr<CallChannel>& channel) noexcept {
    {
        CallSender sender(channel);
        std::optional<CallResult> result;
        try {
            result = call();
        } catch (...) {
            // Ends without a result; the sender closes the channel.
        }
        call = nullptr;  // drop the call and what it holds before answering
        if (result) sender.send(std::move(*result));
    }
    g_outstanding.fetch_sub(1);
}

}  // namespace

std::optional<ActionCallOutcome> judge_call_outcome(const std::optional<CallResult>& result,
                                                    TargetChange change, bool deadline_passed) {
    ActionCallOutcome out;
    out.returned = result.has_value();
    if (result) {
        if (!*result) {
            out.dispatch = wire::Dispatch::Unknown;
            out.reason = result->error();
        }
        return out;
    }
    switch (change) {
        case TargetChange::Closed: out.reason = std::string(wire::kTargetWindowClosed); return out;
        case TargetChange::NewWindow: out.reason = std::string(wire::kTargetNewWindow); return out;
        case TargetChange::None: break;
    }
    if (!deadline_passed) return std::nullopt;
    out.dispatch = wire::Dispatch::Unknown;
    out.reason = std::string(wire::kCallPending);
    return out;
}

wire::Result<ActionCallOutcome> run_action_call(ActionCall call, const CallObserver& observer,
                                                const LaunchTimings& timings) {
    if (!take_slot()) {
        return wire::err(std::string(wire::kActionCallsExhausted) + std::to_string(kMaxActionCalls));
    }
    auto channel = std::make_shared<CallChannel>();
    spawn_detached([call = std::move(call), channel]() mutable {
        action_call_thread_main(std::move(call), channel);
    });

    if (auto result = receive_until(*channel, Clock::now() + timings.first_wait)) {
        return *judge_call_outcome(result, TargetChange::None, false);
    }
    const Clock::time_point watch_end = Clock::now() + timings.watch;
    for (;;) {
        std::optional<CallResult> result = try_receive(*channel);
        TargetChange change = observer.observe ? observer.observe() : TargetChange::None;
        bool passed = Clock::now() >= watch_end;
        if (std::optional<ActionCallOutcome> outcome = judge_call_outcome(result, change, passed)) {
            if (!outcome->returned && observer.blocking_windows) outcome->windows = observer.blocking_windows();
            return std::move(*outcome);
        }
        std::this_thread::sleep_for(timings.poll);
    }
}

uint32_t outstanding_action_calls() { return g_outstanding.load(); }

}  // namespace backend
