// Every operation the server asks of the Linux desktop, each yielding its one
// reply. The server reaches the desktop through this header only; each
// declaration names the file under linux/ops/ that carries it out.
#pragma once

#include <functional>
#include <string>

#include "linux/backend.h"        // LinuxBackend, open_linux_backend, set_timeouts, probe_access
#include "linux/ops/wait_probe.h"  // WaitProbe and its evaluation
#include "wire/reply.h"
#include "wire/request.h"

namespace linux_backend {

// ops/list_windows.cpp
wire::Reply run_list_windows(const wire::Request& request, LinuxBackend& backend);

// ops/read_tree.cpp
wire::Reply run_read_tree(const wire::Request& request, LinuxBackend& backend);

// ops/read_text.cpp
wire::Reply run_read_text(const wire::Request& request, LinuxBackend& backend);

// ops/capture_image.cpp
wire::Reply run_capture_image(const wire::Request& request, LinuxBackend& backend);

// ops/act.cpp: the action through the dispatcher (ops/act_dispatch.cpp for
// the background kinds, ops/foreground_dispatch.cpp for the foreground ones),
// then the tree read afterwards. `cancelled` is asked before each step of a
// long input sequence.
wire::Reply run_act(const wire::Request& request, LinuxBackend& backend, const std::function<bool()>& cancelled);

// ops/wait_probe.cpp: one evaluation of a "wait" condition, the pause between
// two and the tree read that ends a wait; the server's wait thread schedules
// them, with the target watched from the wait's start (`watch_wait_target`).
// Failures are reply text. When the wait met "gone" (`gone_met`), a target
// that no longer exists reads as a tree without nodes. The pause ends early
// when the target's window is destroyed.
wire::Result<WaitProbe> probe_wait(LinuxBackend& backend, const BusConnection::Ptr& conn,
                                   const wire::WaitParams& wait, bool foreground, WaitTarget& target);
void pause_wait(LinuxBackend& backend, WaitTarget& target, std::chrono::steady_clock::duration pause);
// How long a call over `conn` to an application that went silent is waited
// for: what an unanswered evaluation costs at least.
std::chrono::milliseconds unanswered_probe_wait(const BusConnection::Ptr& conn);
wire::Result<FrameTree> read_wait_tree(LinuxBackend& backend, const BusConnection::Ptr& conn,
                                       const wire::WaitParams& wait, bool foreground, bool gone_met,
                                       WaitTarget& target);
// The tree without nodes that stands for the target's tree in a wait's reply
// when none was read, with the notes a read of it would carry.
FrameTree empty_wait_tree(const wire::WaitParams& wait);

}  // namespace linux_backend
