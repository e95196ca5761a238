// Frame ids and frame-to-window association.
#include "linux/associate.h"

#include <algorithm>

namespace linux_backend {

int64_t frame_id(std::string_view frame_key) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char b : frame_key) {
        hash ^= b;
        hash *= 0x100000001b3ULL;
    }
    return static_cast<int64_t>(~hash | 0xFFF0000000000000ULL);
}

int64_t frame_id(const ObjectRef& frame) { return frame_id(frame_key(frame)); }

WindowSide window_side(const x11::WindowRecord& w) {
    std::optional<wire::ScreenRect> frame;
    if (w.frame) frame = w.frame->rect;
    return {w.title, w.client, frame, w.decorated, w.pid};
}

FrameSide frame_side(const FrameRecord& f) { return {f.name, f.rect, f.pid}; }

bool frame_matches_window(const WindowSide& w, const FrameSide& f) {
    if (w.title.empty() || w.title != f.name) return false;
    return !f.rect || (!w.client && !w.frame) || f.rect == w.client || f.rect == w.frame ||
           (w.decorated && f.rect == w.decorated);
}

namespace {

// Keeps the entries whose pid is `pid` when pid is known and some entry has it.
template <class PidOf>
void narrow_by_pid(std::vector<size_t>& indices, uint32_t pid, PidOf pid_of) {
    if (pid == 0) return;
    if (std::none_of(indices.begin(), indices.end(), [&](size_t i) { return pid_of(i) == pid; })) return;
    std::erase_if(indices, [&](size_t i) { return pid_of(i) != pid; });
}

}  // namespace

Association associate_window(size_t i, std::span<const x11::WindowRecord> windows,
                             std::span<const FrameRecord> frames) {
    WindowSide window = window_side(windows[i]);
    std::vector<size_t> candidates;
    for (size_t j = 0; j < frames.size(); ++j) {
        if (frame_matches_window(window, frame_side(frames[j]))) candidates.push_back(j);
    }
    narrow_by_pid(candidates, window.pid, [&](size_t j) { return frames[j].pid; });
    if (candidates.empty()) return Association::none();
    if (candidates.size() > 1) return Association::ambiguous(candidates.size());

    // The frame must pick this window back.
    size_t j = candidates[0];
    FrameSide frame = frame_side(frames[j]);
    std::vector<size_t> claimants;
    for (size_t k = 0; k < windows.size(); ++k) {
        if (frame_matches_window(window_side(windows[k]), frame)) claimants.push_back(k);
    }
    narrow_by_pid(claimants, frame.pid, [&](size_t k) { return windows[k].pid; });
    if (std::find(claimants.begin(), claimants.end(), i) == claimants.end()) return Association::none();
    if (claimants.size() == 1) return Association::unique(j);
    return Association::ambiguous(claimants.size());
}

std::vector<size_t> unassociated_frames(std::span<const x11::WindowRecord> windows,
                                        std::span<const FrameRecord> frames) {
    std::vector<bool> claimed(frames.size(), false);
    for (size_t i = 0; i < windows.size(); ++i) {
        Association a = associate_window(i, windows, frames);
        if (a.kind == Association::Kind::Unique) claimed[a.value] = true;
    }
    std::vector<size_t> out;
    for (size_t j = 0; j < frames.size(); ++j) {
        if (!claimed[j]) out.push_back(j);
    }
    return out;
}

std::vector<size_t> popup_frame_candidates(uint32_t pid, std::span<const FrameRecord> frames,
                                           std::span<const wire::ScreenRect> popup_rects) {
    std::vector<size_t> out;
    for (size_t j = 0; j < frames.size(); ++j) {
        const FrameRecord& f = frames[j];
        if (f.pid != pid || !f.rect) continue;
        if (std::find(popup_rects.begin(), popup_rects.end(), *f.rect) != popup_rects.end()) {
            out.push_back(j);
        }
    }
    return out;
}

std::vector<wire::WindowEntry> window_entries(std::span<const x11::WindowRecord> windows,
                                               std::span<const FrameRecord> frames) {
    std::vector<wire::WindowEntry> entries;
    for (auto w = windows.rbegin(); w != windows.rend(); ++w) {
        if (w->title.empty()) continue;
        entries.push_back({static_cast<int64_t>(w->window), w->pid, w->title, w->class_name});
    }
    for (size_t j : unassociated_frames(windows, frames)) {
        const FrameRecord& f = frames[j];
        if (f.name.empty()) continue;
        entries.push_back({frame_id(f.object), f.pid, f.name, {}});
    }
    return entries;
}

}  // namespace linux_backend
