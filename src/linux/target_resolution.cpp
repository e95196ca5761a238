// Target resolution: the parts that do not depend on the accessibility client.
#include "linux/target_resolution.h"

#include <algorithm>

#include "linux/x11/popup_windows.h"

namespace linux_backend {

std::vector<RegistryApp> apps_of_pid(const std::vector<RegistryApp>& apps, uint32_t pid) {
    std::vector<RegistryApp> out;
    std::copy_if(apps.begin(), apps.end(), std::back_inserter(out),
                 [&](const RegistryApp& a) { return a.pid == pid; });
    return out;
}

std::vector<RegistryApp> apps_except(const std::vector<RegistryApp>& apps, const std::vector<std::string>& bus_names) {
    std::vector<RegistryApp> out;
    std::copy_if(apps.begin(), apps.end(), std::back_inserter(out), [&](const RegistryApp& a) {
        return std::find(bus_names.begin(), bus_names.end(), a.root.bus_name) == bus_names.end();
    });
    return out;
}

std::optional<size_t> find_frame_with_id(std::span<const FrameRecord> frames, int64_t id) {
    for (size_t j = 0; j < frames.size(); ++j) {
        if (frame_id(frames[j].object) == id) return j;
    }
    return std::nullopt;
}

wire::Result<std::optional<WindowTarget>> associate_target_window(
    LinuxBackend& backend, int64_t id,
    const std::function<std::vector<FrameRecord>(std::optional<uint32_t>)>& frames_of) {
    if (id > kMaxWindowId) return wire::err(texts::bad_window(id));
    auto listed = client_windows(backend);
    if (!listed) return wire::err(std::move(listed).error());
    const auto& windows = *listed;
    auto it = std::find_if(windows.begin(), windows.end(),
                           [&](const x11::WindowRecord& w) { return w.window == id; });
    if (it == windows.end()) return wire::err(texts::window_gone(id));
    size_t i = static_cast<size_t>(it - windows.begin());

    // A window of a known process is first matched among its own process's
    // frames; only when none matches are all frames tried.
    std::vector<FrameRecord> frames;
    Association a;
    if (it->pid != 0) {
        frames = frames_of(it->pid);
        a = associate_window(i, windows, frames);
    }
    if (a.kind == Association::Kind::None) {
        frames = frames_of(std::nullopt);
        a = associate_window(i, windows, frames);
    }
    switch (a.kind) {
        case Association::Kind::None: return std::optional<WindowTarget>();
        case Association::Kind::Ambiguous: return wire::err(texts::window_with_many_frames(a.value));
        case Association::Kind::Unique: break;
    }
    WindowTarget target;
    target.window = static_cast<uint32_t>(id);
    target.frame = std::move(frames[a.value]);
    if (auto t = frame_transform(window_side(*it), frame_side(target.frame))) {
        target.relative_origin = t->origin;
        target.scale = t->scale;
    }
    // The order of the remaining frames does not matter: swap the last in.
    if (a.value + 1 != frames.size()) frames[a.value] = std::move(frames.back());
    frames.pop_back();
    target.others = std::move(frames);
    return std::optional<WindowTarget>(std::move(target));
}

std::vector<wire::ScreenRect> popup_window_rects(LinuxBackend& backend, uint32_t window) {
    if (!backend.x11) return {};
    std::vector<wire::ScreenRect> rects;
    for (const x11::PopupWindow& p : x11::list_popup_windows(*backend.x11, window)) {
        rects.push_back({p.x, p.y, p.width, p.height});
    }
    return rects;
}

wire::Result<uint32_t> require_x11_window(LinuxBackend& backend, int64_t id) {
    if (id < 0) {
        std::string text(texts::kFrameWithoutWindow);
        if (auto failure = client_windows_failure(backend)) text += "；" + *failure;
        return wire::err(std::move(text));
    }
    if (id > kMaxWindowId) return wire::err(texts::bad_window(id));
    return static_cast<uint32_t>(id);
}

}  // namespace linux_backend
