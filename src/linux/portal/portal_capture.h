// capture_image for a native Wayland window: one frame of its portal stream,
// cut to the requested region in the portal's logical units, scaled,
// encoded as PNG and described by an "image" observation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "wire/result.h"
#include "linux/portal/frame_convert.h"
#include "linux/portal/stream_match.h"
#include "wire/reply.h"
#include "wire/request.h"

namespace linux_backend::portal {

// The geometry token of a portal window: at 0,0 with the window's size,
// 96 dpi and the stream's node id as its generation.
std::string portal_geometry_token(int32_t width, int32_t height, uint32_t node);

// Pulls one frame of the stream and turns it into the image observation.
wire::Result<wire::ImageObservation> capture_portal_window(const PortalStream& stream,
                                                           const std::string& token,
                                                           const wire::CaptureImageParams& request);

// The image observation of a frame already pulled; `portal_size` is the
// stream's logical size, when the portal gave one. `frame_is_body`: the
// window's extents are its body inside the frame, not the whole frame.
wire::Result<wire::ImageObservation> image_from_portal_frame(
    const CapturedFrame& frame, const std::optional<std::pair<int32_t, int32_t>>& portal_size,
    const std::string& token, const wire::CaptureImageParams& request, bool frame_is_body = false);

}  // namespace linux_backend::portal
