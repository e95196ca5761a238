// Shared portal streams carry no window identity: they are measured once by
// pulling one frame each and matched to accessibility frames by size. A
// native Wayland frame resolves here to its stream, asking the user for
// consent when no stream of the live session is its.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "linux/atspi/atspi_types.h"
#include "linux/backend.h"
#include "linux/portal/frame_convert.h"
#include "linux/portal/portal_connection.h"
#include "linux/portal/portal_state.h"

namespace linux_backend::portal {

// A shared window stream resolved for a frame. A snapshot: it keeps the
// session handle after that session is replaced or closed.
struct PortalStream {
    std::string session;
    std::optional<std::pair<int32_t, int32_t>> size;  // the portal's logical size
    uint32_t node = 0;
    bool keyboard = false;
    bool pointer = false;
    std::shared_ptr<PortalState> state;
    int32_t window_width = 0;
    int32_t window_height = 0;
    // Set when the frame is the window's body inside the shared buffer: the
    // stream's coordinates start at the buffer, the host's at the body.
    std::optional<WindowBody> body;
};

// A frame a stream may belong to.
struct StreamCandidate {
    std::string frame_key;
    int32_t width = 0;
    int32_t height = 0;
};

// The frame being resolved.
struct StreamTarget {
    std::string frame_key;
    std::string name;
    int32_t width = 0;
    int32_t height = 0;
};

// Sizes within one pixel per dimension match.
inline constexpr int64_t kSizeTolerance = 1;
// How long a call that has just asked for consent waits for the attempt.
inline constexpr std::chrono::milliseconds kConsentPoll{1500};

// Device bits of a session: what an act needs granted besides the window.
inline constexpr uint32_t kKeyboardDevice = 1;
inline constexpr uint32_t kPointerDevice = 2;

// The stream of `target` (an index into `frames`) for a frame without an X11
// window, or the failure text. `frame_limit` bounds each frame pulled to
// measure a stream. A session whose grant lacks one of `devices` is asked
// for again as one that lacks the window is: the user may have left remote
// interaction off.
PortalResult<PortalStream> resolve_portal_stream(const LinuxBackend& backend, const std::vector<FrameRecord>& frames,
                                                 size_t target, std::chrono::milliseconds frame_limit,
                                                 uint32_t devices = 0);

// As resolve_portal_stream, over the process's portal state; the stream's
// window size is left 0.
PortalResult<PortalStream> acquire_portal_stream(const StreamTarget& target,
                                                 const std::vector<StreamCandidate>& candidates,
                                                 uint32_t transaction_timeout_ms, std::chrono::milliseconds frame_limit,
                                                 uint32_t devices = 0);

// As acquire_portal_stream, over a given portal state.
PortalResult<PortalStream> acquire_stream_from(const std::shared_ptr<PortalState>& state, const StreamTarget& target,
                                               const std::vector<StreamCandidate>& candidates,
                                               uint32_t transaction_timeout_ms, std::chrono::milliseconds frame_limit,
                                               uint32_t devices = 0);

// A visible region of pw x ph pixels of an fw x fh stream, in the units of
// the stream's portal size (in pixels without one).
std::pair<int32_t, int32_t> scale_to_portal_size(uint32_t pw, uint32_t ph, uint32_t fw, uint32_t fh,
                                                 const std::optional<std::pair<int32_t, int32_t>>& size);

// The stream Assigned to `frame_key` in the current session, without its
// state and window size. Called with the session lock held.
std::optional<PortalStream> find_assigned_stream(const SessionData& data, const std::string& frame_key);

// Assigns each Measured stream that is the only measured stream of its size
// and matches exactly one free candidate; the others record their ambiguity.
void match_streams(SessionData& data, const std::vector<StreamCandidate>& candidates);

// After a capture of an Assigned stream whose frame is the window's body:
// where the body now lies (a window that lost its shadow has it at 0,0).
void refresh_assigned_body(PortalState& state, const PortalStream& stream, const CapturedFrame& frame);

// Where the window's body lies in a frame, in the portal's units: the whole
// frame when it has no transparent margin.
WindowBody frame_body_in_units(const CapturedFrame& frame, const std::optional<std::pair<int32_t, int32_t>>& size);

// Double to signed 32-bit: half away from zero, saturating, NaN gives 0.
int32_t round_to_i32(double v);

}  // namespace linux_backend::portal
