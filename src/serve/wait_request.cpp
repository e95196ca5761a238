// A "wait" runs on a thread of its own with its own backend, so a long wait
// never holds up the worker or another wait.
#include "serve/wait_request.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "backend/deadline.h"
#include "backend/wall_clock.h"
#include "linux/ops.h"
#include "serve/access.h"
#include "serve/admission.h"
#include "serve/line_writer.h"
#include "serve/wait_pace.h"

namespace serve {

using namespace wire;
namespace {

using Clock = std::chrono::steady_clock;
using linux_backend::WaitProbe;
namespace probe = linux_backend::probe;

struct Outcome {
    bool found = false;
    std::optional<std::string> reason;
};

bool condition_met(const WaitParams& wait, const WaitProbe& result) {
    switch (wait.until) {
        case WaitUntil::Enabled: {
            auto* present = std::get_if<probe::Present>(&result);
            return present != nullptr && present->enabled;
        }
        case WaitUntil::Value: {
            auto* present = std::get_if<probe::Present>(&result);
            return wait.value && present != nullptr && present->value && *present->value == *wait.value;
        }
        case WaitUntil::Gone: return std::holds_alternative<probe::Absent>(result);
        case WaitUntil::Appears: {
            auto* appears = std::get_if<probe::Appears>(&result);
            return appears != nullptr && appears->count != 0;
        }
        case WaitUntil::Window: {
            auto* window = std::get_if<probe::Window>(&result);
            return window != nullptr && window->found;
        }
    }
    return false;
}

// The end of the wait: now plus timeoutMs, cut short by the request's
// deadline; saturating, so a huge timeoutMs means no limit.
backend::SteadyTime wait_end(const Request& request, const WaitParams& wait) {
    uint64_t ms = wait.timeout_ms;
    if (request.deadline) ms = std::min(ms, backend::ms_until(*request.deadline, backend::now_unix_ms()));
    return backend::deadline_after(ms);
}

// The loop's result: the outcome and, when it ended on an "appears"
// evaluation, the tree that evaluation read; or the failure text.
struct Polled {
    Outcome outcome;
    std::optional<linux_backend::FrameTree> tree;
};

wire::Result<Polled> poll_condition(const Request& request, const WaitParams& wait,
                                    linux_backend::LinuxBackend& backend,
                                    const linux_backend::BusConnection::Ptr& conn,
                                    linux_backend::WaitTarget& target, ServerShared& shared) {
    const backend::SteadyTime end = wait_end(request, wait);
    // A poll interval beyond any wait's end is cut to one that the clock
    // can still add.
    constexpr uint64_t kLongestPollMs = uint64_t{1} << 40;
    const WaitPace pace{std::chrono::milliseconds(std::clamp<uint64_t>(wait.poll_ms, 1, kLongestPollMs)),
                        linux_backend::unanswered_probe_wait(conn),
                        std::chrono::milliseconds(conn->call_timeout_ms())};
    unsigned unanswered_in_a_row = 0;
    while (true) {
        const bool cancel_seen = is_cancel_registered(shared, request.id);
        const Clock::time_point t0 = Clock::now();
        auto result = linux_backend::probe_wait(backend, conn, wait, request.foreground, target);
        if (!result) return wire::err(std::move(result).error());
        Polled polled;
        if (auto* appears = std::get_if<probe::Appears>(&*result)) polled.tree = std::move(appears->tree);
        if (cancel_seen) {
            polled.outcome = {false, "cancelled"};
            return polled;
        }
        if (condition_met(wait, *result)) {
            polled.outcome = {true, std::nullopt};
            return polled;
        }
        if ((wait.until == WaitUntil::Enabled || wait.until == WaitUntil::Value) &&
            std::holds_alternative<probe::Absent>(*result)) {
            polled.outcome = {false, "target_gone"};
            return polled;
        }
        const Clock::time_point now = Clock::now();
        if (now >= end) {
            polled.outcome = {false, "timeout"};
            return polled;
        }
        // An evaluation that only found the application silent says nothing
        // of how slow its tree is; its pause follows how long it has been
        // silent instead.
        if (std::holds_alternative<probe::Unanswered>(*result)) {
            ++unanswered_in_a_row;
        } else {
            unanswered_in_a_row = 0;
        }
        const Clock::duration pause =
            std::min<Clock::duration>(end - now, wait_pause(pace, now - t0, unanswered_in_a_row));
        linux_backend::pause_wait(backend, target, pause);
    }
}

Reply serve_wait(const Request& request, const WaitParams& wait, ServerShared& shared) {
    linux_backend::LinuxBackend backend = linux_backend::open_linux_backend();
    if (std::optional<backend::Timeouts> t = shared.copy_timeouts()) {
        linux_backend::set_timeouts(backend, t->connection_timeout_ms, t->transaction_timeout_ms);
    }
    auto conn = linux_backend::a11y_connection_for(backend, wait.window);
    if (!conn) return failure_reply(request.id, std::move(conn).error());
    linux_backend::WaitTarget target = linux_backend::watch_wait_target(backend, *conn, wait.window);
    auto polled = poll_condition(request, wait, backend, *conn, target, shared);
    if (!polled) return failure_reply(request.id, std::move(polled).error());

    Reply reply;
    reply.id = request.id;
    std::optional<linux_backend::FrameTree> tree;
    if (polled->tree && !wait.root) {
        tree = std::move(polled->tree);
    } else {
        const bool gone_met = polled->outcome.found && wait.until == WaitUntil::Gone;
        auto read = linux_backend::read_wait_tree(backend, *conn, wait, request.foreground, gone_met, target);
        if (read) {
            tree = std::move(read).value();
        } else if (polled->outcome.found) {
            // The condition was met: that is the answer asked for, and a
            // target that cannot be read (its application inside a modal
            // dialog, say) must not take it away.
            tree = linux_backend::empty_wait_tree(wait);
            reply.observation_error = std::move(read).error();
        } else {
            return failure_reply(request.id, std::move(read).error());
        }
    }
    reply.observation = WaitObservation{polled->outcome.found, std::move(polled->outcome.reason), std::move(*tree)};
    return reply;
}

}  // namespace

void run_wait_request(Request request, SharedState shared) {
    std::optional<Binding> binding = shared->copy_binding();
    const bool cancelled = shared->take_cancel(request.id);
    Reply reply;
    if (auto refusal = admit_request(request, binding, cancelled, backend::now_unix_ms())) {
        reply = failure_reply(request.id, std::move(*refusal));
    } else {
        reply = serve_wait(request, std::get<WaitParams>(request.op), *shared);
        // A cancel that arrived during the wait, or ended it, is consumed here.
        shared->take_cancel(request.id);
    }
    // Answered before the host can see it, as on the worker.
    shared->request_answered(request.id);
    write_reply(reply);
    recheck_access_after_reply(reply, shared);
}

}  // namespace serve
