// Frame ids and frame-to-window association.
#include "linux/associate.h"

#include <algorithm>
#include <cstdint>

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
    return {w.title, w.client, frame, w.decorated, w.margins, w.pid};
}

FrameSide frame_side(const FrameRecord& f) { return {f.name, f.rect, f.pid}; }

namespace {

// Margins wider than this on one side are no window decoration.
constexpr int32_t kMaxGuessedMargin = 64;

// The client-side margins of `client` around a visible area of `size`:
// declared ones must fit exactly; undeclared ones are taken as equal on
// opposite sides.
std::optional<wire::ScreenPoint> inner_offset(const wire::ScreenRect& client, const std::optional<x11::DrawnMargins>& m,
                                              const wire::ScreenRect& size) {
    const int64_t dw = int64_t{client.width} - size.width;
    const int64_t dh = int64_t{client.height} - size.height;
    if (m) {
        if (dw != int64_t{m->left} + m->right || dh != int64_t{m->top} + m->bottom) return std::nullopt;
        return wire::ScreenPoint{m->left, m->top};
    }
    if (dw < 0 || dh < 0 || dw % 2 != 0 || dh % 2 != 0 || dw / 2 > kMaxGuessedMargin || dh / 2 > kMaxGuessedMargin) {
        return std::nullopt;
    }
    return wire::ScreenPoint{static_cast<int32_t>(dw / 2), static_cast<int32_t>(dh / 2)};
}

bool same_size(const wire::ScreenRect& a, const wire::ScreenRect& b) {
    return a.width == b.width && a.height == b.height;
}

// The point `by` further than `from`, or nothing past the 32-bit range.
std::optional<wire::ScreenPoint> shifted(const wire::ScreenRect& from, const wire::ScreenPoint& by) {
    const int64_t x = int64_t{from.x} + by.x;
    const int64_t y = int64_t{from.y} + by.y;
    if (x > INT32_MAX || y > INT32_MAX) return std::nullopt;
    return wire::ScreenPoint{static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

}  // namespace

std::optional<wire::ScreenPoint> window_relative_origin(const WindowSide& w, const FrameSide& f) {
    // A place of 0,0 says little on its own: only a frame of the window's own
    // process is taken this way.
    if (w.pid == 0 || w.pid != f.pid) return std::nullopt;
    if (!f.rect || f.rect->x != 0 || f.rect->y != 0 || f.rect->width <= 0 || f.rect->height <= 0) return std::nullopt;
    // Extents equal to a rect are screen coordinates (a window at the
    // screen's corner looks the same either way).
    if (f.rect == w.client || f.rect == w.frame || (w.decorated && f.rect == w.decorated)) return std::nullopt;
    if (w.client && same_size(*f.rect, *w.client)) return wire::ScreenPoint{w.client->x, w.client->y};
    if (w.frame && same_size(*f.rect, *w.frame)) return wire::ScreenPoint{w.frame->x, w.frame->y};
    if (!w.client) return std::nullopt;
    auto offset = inner_offset(*w.client, w.margins, *f.rect);
    if (!offset) return std::nullopt;
    return shifted(*w.client, *offset);
}

namespace {

constexpr int32_t kMaxScale = 8;

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool near(int64_t scaled, int64_t actual, int32_t scale) { return scaled - actual <= scale && actual - scaled <= scale; }

// The integer scale at which `logical` has the size of `actual`.
std::optional<int32_t> size_scale(const wire::ScreenRect& logical, const wire::ScreenRect& actual) {
    if (logical.width <= 0 || logical.height <= 0 || actual.width <= 0 || actual.height <= 0) return std::nullopt;
    const int64_t s = (int64_t{actual.width} + logical.width / 2) / logical.width;
    if (s < 2 || s > kMaxScale) return std::nullopt;
    const auto scale = static_cast<int32_t>(s);
    if (!near(s * logical.width, actual.width, scale) || !near(s * logical.height, actual.height, scale)) {
        return std::nullopt;
    }
    return scale;
}

std::optional<wire::ScreenPoint> point_of(int64_t x, int64_t y) {
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return std::nullopt;
    return wire::ScreenPoint{static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

}  // namespace

std::optional<FrameTransform> scaled_transform(const WindowSide& w, const FrameSide& f) {
    if (w.pid == 0 || w.pid != f.pid || !f.rect) return std::nullopt;
    const wire::ScreenRect& r = *f.rect;
    struct Candidate {
        std::optional<wire::ScreenRect> rect;
        bool is_client;
    };
    std::optional<wire::ScreenRect> visible;
    if (w.client && w.margins) {
        const x11::DrawnMargins& m = *w.margins;
        visible = wire::ScreenRect{w.client->x + m.left, w.client->y + m.top, w.client->width - m.left - m.right,
                                   w.client->height - m.top - m.bottom};
    }
    const Candidate candidates[] = {{w.client, true}, {w.frame, false}, {w.decorated, false}, {visible, false}};
    for (const Candidate& c : candidates) {
        if (!c.rect) continue;
        auto s = size_scale(r, *c.rect);
        if (!s) continue;
        const int64_t scale = *s;
        if (near(scale * r.x, c.rect->x, *s) && near(scale * r.y, c.rect->y, *s)) {
            // Screen coordinates divided by the scale. Nodes are placed from
            // the client's logical origin: exact when the frame is the client,
            // else the client's place divided by the scale, rounded down.
            std::optional<wire::ScreenPoint> origin;
            if (c.is_client) {
                origin = point_of(c.rect->x - scale * r.x, c.rect->y - scale * r.y);
            } else if (w.client) {
                origin = point_of(w.client->x - scale * floor_div(w.client->x, scale),
                                  w.client->y - scale * floor_div(w.client->y, scale));
            } else {
                origin = point_of(c.rect->x - scale * r.x, c.rect->y - scale * r.y);
            }
            if (origin) return FrameTransform{*origin, *s};
            continue;
        }
        if (r.x == 0 && r.y == 0) return FrameTransform{{c.rect->x, c.rect->y}, *s};
    }
    return std::nullopt;
}

std::optional<FrameTransform> frame_transform(const WindowSide& w, const FrameSide& f) {
    if (auto origin = window_relative_origin(w, f)) return FrameTransform{*origin, 1};
    return scaled_transform(w, f);
}

bool frame_matches_window(const WindowSide& w, const FrameSide& f) {
    if (w.title.empty() || w.title != f.name) return false;
    return !f.rect || (!w.client && !w.frame) || f.rect == w.client || f.rect == w.frame ||
           (w.decorated && f.rect == w.decorated) || frame_transform(w, f).has_value();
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
                                           std::span<const wire::ScreenRect> popup_rects, int32_t scale) {
    const int64_t s = scale;
    auto fits = [&](const wire::ScreenRect& logical, const wire::ScreenRect& r) {
        if (scale <= 1) return logical == r;
        return near(s * logical.x, r.x, scale) && near(s * logical.y, r.y, scale) &&
               near(s * logical.width, r.width, scale) && near(s * logical.height, r.height, scale);
    };
    std::vector<size_t> out;
    for (size_t j = 0; j < frames.size(); ++j) {
        const FrameRecord& f = frames[j];
        if (f.pid != pid || !f.rect) continue;
        if (std::any_of(popup_rects.begin(), popup_rects.end(), [&](const auto& r) { return fits(*f.rect, r); })) {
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
