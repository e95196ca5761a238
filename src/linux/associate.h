// Frame ids, and which accessibility frame stands for which X11 client window
// (pure functions of the window and frame records).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "linux/atspi/atspi_types.h"
#include "linux/x11/window_record.h"
#include "wire/reply.h"
#include "wire/screen_rect.h"

namespace linux_backend {

// The target id of a frame: the complement of the 64-bit FNV-1a hash of its
// frame key with the top twelve bits set, so that it is negative and never
// equals an X11 window id.
int64_t frame_id(std::string_view frame_key);
int64_t frame_id(const ObjectRef& frame);

inline constexpr int64_t kMaxWindowId = 0xFFFFFFFF;

// The fields of a window that the match rule reads.
struct WindowSide {
    std::string_view title;
    std::optional<wire::ScreenRect> client;
    std::optional<wire::ScreenRect> frame;
    std::optional<wire::ScreenRect> decorated;
    std::optional<x11::DrawnMargins> margins;
    uint32_t pid = 0;
};

// The fields of a frame that the match rule reads.
struct FrameSide {
    std::string_view name;
    std::optional<wire::ScreenRect> rect;
    uint32_t pid = 0;
};

WindowSide window_side(const x11::WindowRecord& window);
FrameSide frame_side(const FrameRecord& frame);

// Some toolkits (GTK 4 on X11) report a frame's extents, and those of every
// node below it, relative to the window: the frame sits at 0,0 with the size
// of the window's client rect, of its frame rect, or of its client rect less
// the margins the client draws around itself (declared, or else equal on
// opposite sides), and belongs to the window's process. Then this is the
// screen point of the frame's 0,0; nothing when the frame reports screen
// coordinates, does not fit the window or belongs to another process.
std::optional<wire::ScreenPoint> window_relative_origin(const WindowSide& window, const FrameSide& frame);

// How a frame's extents (and those of every node below it) move to the
// screen: screen = origin + scale × reported.
struct FrameTransform {
    wire::ScreenPoint origin;
    int32_t scale = 1;
    bool operator==(const FrameTransform&) const = default;
};

// Toolkits drawn at an integer scale (GDK_SCALE, QT_SCALE_FACTOR) report
// their extents in logical pixels: the frame has the window's size divided by
// the scale, at the window's place divided by it (screen coordinates) or at
// 0,0 (window-relative). The scale is read from the two sizes, the same on
// both axes and exact to within one logical pixel; the place must agree as
// closely. Only a frame of the window's own process is taken this way.
// Nothing at scale 1 or when nothing fits.
std::optional<FrameTransform> scaled_transform(const WindowSide& window, const FrameSide& frame);

// The transform of a frame that matches its window in any of the ways above;
// nothing for a frame that reports screen pixels.
std::optional<FrameTransform> frame_transform(const WindowSide& window, const FrameSide& frame);

// Same non-empty title, and the frame's extents equal the window's client,
// frame or decorated rect (or fit it relative to the window or at a scale,
// see above)
// unless either side does not know its area.
bool frame_matches_window(const WindowSide& window, const FrameSide& frame);

struct Association {
    enum class Kind : uint8_t { None, Ambiguous, Unique };
    Kind kind = Kind::None;
    size_t value = 0;  // Ambiguous: the number of candidates; Unique: the frame index

    static Association none() { return {}; }
    static Association ambiguous(size_t count) { return {Kind::Ambiguous, count}; }
    static Association unique(size_t frame) { return {Kind::Unique, frame}; }
    bool operator==(const Association&) const = default;
};

// The frame of windows[window]: unique only when the match holds in both
// directions after narrowing each side by process id.
Association associate_window(size_t window, std::span<const x11::WindowRecord> windows,
                             std::span<const FrameRecord> frames);

// The indices of the frames that no window claims as unique, ascending.
std::vector<size_t> unassociated_frames(std::span<const x11::WindowRecord> windows,
                                        std::span<const FrameRecord> frames);

// The indices of the frames of process `pid` whose extents equal one of the
// popup rectangles: the frames that may show a popup window. At a `scale`
// above 1 (the target's frame reports logical pixels) the extents times the
// scale must fit the rectangle to within one logical pixel.
std::vector<size_t> popup_frame_candidates(uint32_t pid, std::span<const FrameRecord> frames,
                                           std::span<const wire::ScreenRect> popup_rects, int32_t scale = 1);

// The window list: titled client windows topmost first (`windows` is bottom-most
// first), then the named frames that no window claims, in frame order.
std::vector<wire::WindowEntry> window_entries(std::span<const x11::WindowRecord> windows,
                                               std::span<const FrameRecord> frames);

}  // namespace linux_backend
