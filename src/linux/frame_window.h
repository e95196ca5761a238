// The X11 window that claims a frame now. A frame listed before its window
// was associated (a browser's frame appears before its window has the
// frame's title) keeps the frame id the host saw; once the window claims
// the frame, capture and foreground input go to that window.
#pragma once

#include <cstdint>
#include <optional>

#include "linux/backend.h"
#include "linux/target_resolution.h"

namespace linux_backend {

// The client window that `frame_id`'s frame is associated with, as the
// window's own id would resolve: none when no window claims it, or when
// the frame, the window list or the registry cannot be read.
template <class Error>
std::optional<uint32_t> window_claiming_frame(LinuxBackend& backend, const FrameSource<Error>& source,
                                              int64_t frame_id) {
    auto windows = client_windows_or_empty(backend);
    if (windows.empty()) return std::nullopt;
    auto listed = source.registry_apps();
    if (!listed) return std::nullopt;
    const std::vector<RegistryApp>& apps = *listed;
    const std::vector<FrameRecord> frames = source.frames(apps).frames;
    auto j = find_frame_with_id(frames, frame_id);
    if (!j) return std::nullopt;
    const FrameRecord& frame = frames[*j];
    for (const x11::WindowRecord& w : windows) {
        if (!frame_matches_window(window_side(w), frame_side(frame))) continue;
        auto found = associate_target_window(backend, w.window, [&](std::optional<uint32_t> pid) {
            return pid ? source.frames(apps_of_pid(apps, *pid)).frames : frames;
        });
        if (found && *found && (*found)->frame.object == frame.object) return w.window;
    }
    return std::nullopt;
}

// The same over the backend's accessibility-bus connection.
std::optional<uint32_t> window_claiming_frame(LinuxBackend& backend, int64_t frame_id);

// The X11 window a target id names (`require_x11_window`), or for a frame id
// the window that claims its frame now.
wire::Result<uint32_t> x11_window_of_target(LinuxBackend& backend, int64_t id);

}  // namespace linux_backend
