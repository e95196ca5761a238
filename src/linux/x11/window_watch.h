// The target's top-level windows around a background action: a snapshot taken
// before the call, and what changed since, for the action-call launcher.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/action_call.h"
#include "linux/x11/connection.h"
#include "wire/reply.h"
#include "wire/result.h"

namespace linux_backend {

struct WindowWatch {
    // Absent without an X11 connection; then nothing can be observed.
    const x11::X11State* x11 = nullptr;
    std::optional<uint32_t> window;  // the target window, when the target id named one
    uint32_t pid = 0;                // 0: unknown, no new-window test
    std::vector<uint32_t> known;     // client windows of pid at the snapshot, in list order
};

// The snapshot: the client windows (none without X11 or a window manager)
// whose process id equals `pid`.
WindowWatch watch_target_windows(const x11::X11State* x11, std::optional<uint32_t> window, uint32_t pid);

// Target closed when its window left the client list; new window when a
// window of the process is not among the known ones (the first in list order
// decides); no change when the list cannot be read.
backend::TargetChange observe_target_change(const WindowWatch& watch);

// The process's client windows in list order, at most 16, each marked
// "appeared" when it was not known; none when the pid is 0.
std::vector<wire::BlockingWindow> blocking_windows(const WindowWatch& watch);

// The launcher observing this watch.
wire::Result<backend::ActionCallOutcome> run_action_call(backend::ActionCall call,
                                                         const WindowWatch& watch);

}  // namespace linux_backend
