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

// A stream not measured yet.
struct Unmeasured {};
// A stream whose first frame was measured, in the portal's logical pixels.
struct Measured {
    int32_t width = 0;
    int32_t height = 0;
    uint64_t ambiguity = 0;
};
// A stream matched to a frame, by its frame key, for the session's life.
struct Assigned {
    std::string frame_key;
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
