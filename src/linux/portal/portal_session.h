// The live screen-sharing session and its shared window streams, as the
// process-wide portal state holds them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace linux_backend::portal {

// The window's own opaque part inside a stream's frame, in the portal's
// logical pixels relative to the frame. Toolkits that draw their own shadow
// share a buffer larger than the window; some of them (GTK 4) give the body
// as the accessible frame's extents, others (GTK 3) the whole buffer.
struct WindowBody {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    friend bool operator==(const WindowBody&, const WindowBody&) = default;
};

// A stream not measured yet.
struct Unmeasured {};
// A stream whose first frame was measured, in the portal's logical pixels.
struct Measured {
    int32_t width = 0;
    int32_t height = 0;
    uint64_t ambiguity = 0;
    // Set when the frame holds a transparent margin around the window.
    std::optional<WindowBody> body;
    // The frame reached the stream's right or bottom edge: the window may go
    // on beyond it, so a frame at least as large there may be this one.
    bool cut_right = false;
    bool cut_bottom = false;
    // The last matching pass found no frame of this size: the user shared a
    // window that cannot be told apart from none.
    bool unmatched = false;
};
// A stream matched to a frame, by its frame key, for the session's life.
// `body` is set when the frame's extents are the window's body rather than
// the whole shared buffer: pointer input and captures are then taken
// relative to it. Each capture refreshes it (a maximised window loses its
// shadow).
struct Assigned {
    std::string frame_key;
    std::optional<WindowBody> body;
};

struct SessionStream {
    uint32_t node = 0;
    std::optional<std::pair<int32_t, int32_t>> size;
    std::variant<Unmeasured, Measured, Assigned> match;
};

struct PortalSession {
    std::string handle;
    std::vector<SessionStream> streams;
    uint32_t devices = 0;  // bit 0 keyboard, bit 1 pointer
    bool pointer_warmed = false;
};

}  // namespace linux_backend::portal
