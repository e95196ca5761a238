// Pulling exactly one frame of a PipeWire stream node over a descriptor the
// portal handed out, with a thread loop, context and stream of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "wire/result.h"
#include "linux/dbus/bus_message.h"
#include "linux/portal/frame_convert.h"

namespace linux_backend::portal {

// The properties of the grab's stream. Besides what it is, it asks not to be
// moved to another node: when the target has gone, the session manager would
// otherwise link it to some other video source, and the grab would return an
// unrelated picture instead of failing.
inline constexpr const char* kGrabStreamProperties =
    "media.type=Video media.category=Capture media.role=Screen node.dont-reconnect=true";

// Connects to PipeWire over `fd` (consumed), links an input stream to `node`
// and waits at most `limit` for its first usable buffer, which is returned
// as packed RGB. Everything the grab created is gone when it returns.
wire::Result<CapturedFrame> grab_portal_frame(OwnedFd fd, uint32_t node,
                                              std::chrono::milliseconds limit);

}  // namespace linux_backend::portal
