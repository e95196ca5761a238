// Snapshots of the target's windows and the changes seen since.
#include "linux/x11/window_watch.h"

#include <algorithm>

#include "linux/x11/window_records.h"

namespace linux_backend {
namespace {

constexpr size_t kMaxBlockingWindows = 16;

bool contains(const std::vector<uint32_t>& ids, uint32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

WindowWatch watch_target_windows(const x11::X11State* x11, std::optional<uint32_t> window, uint32_t pid) {
    WindowWatch watch{x11, window, pid, {}};
    for (const x11::WindowRecord& w : x11::client_windows_or_empty(x11)) {
        if (w.pid == pid) watch.known.push_back(w.window);
    }
    return watch;
}

backend::TargetChange observe_target_change(const WindowWatch& watch) {
    if (watch.x11 == nullptr) return backend::TargetChange::None;
    // An empty list is a list: the target was the last window and has gone.
    auto listed = x11::client_list_ids(*watch.x11);
    if (!listed) return backend::TargetChange::None;
    const std::vector<uint32_t>& ids = *listed;
    if (watch.window && !contains(ids, *watch.window)) return backend::TargetChange::Closed;
    if (watch.pid != 0) {
        for (const auto& w : x11::read_windows(*watch.x11, ids)) {
            if (w && w->pid == watch.pid && !contains(watch.known, w->window)) return backend::TargetChange::NewWindow;
        }
    }
    return backend::TargetChange::None;
}

std::vector<wire::BlockingWindow> blocking_windows(const WindowWatch& watch) {
    std::vector<wire::BlockingWindow> out;
    if (watch.pid == 0) return out;
    for (x11::WindowRecord& w : x11::client_windows_or_empty(watch.x11)) {
        if (w.pid != watch.pid) continue;
        if (out.size() == kMaxBlockingWindows) break;
        out.push_back(wire::BlockingWindow{w.window, w.pid, std::move(w.title), std::move(w.class_name),
                                            !contains(watch.known, w.window)});
    }
    return out;
}

wire::Result<backend::ActionCallOutcome> run_action_call(backend::ActionCall call,
                                                         const WindowWatch& watch) {
    backend::CallObserver observer{[&watch] { return observe_target_change(watch); },
                                   [&watch] { return blocking_windows(watch); }};
    return backend::run_action_call(std::move(call), observer);
}

}  // namespace linux_backend
