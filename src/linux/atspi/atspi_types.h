// Plain records naming accessible objects, applications and frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wire/screen_rect.h"

namespace linux_backend {

// One accessible object: the unique bus name of the application connection
// that exports it, and its object path.
struct ObjectRef {
    std::string bus_name;
    std::string path;
    bool operator==(const ObjectRef&) const = default;
};

inline bool object_ref_eq(const ObjectRef& a, const ObjectRef& b) { return a == b; }

// The frame key: bus name followed directly by the object path.
inline std::string frame_key(const ObjectRef& o) { return o.bus_name + o.path; }

// One accessible application as the registry lists it.
struct RegistryApp {
    ObjectRef root;
    uint32_t pid = 0;  // 0 when the lookup failed
};

// A visible top-level accessible of an application.
struct FrameRecord {
    ObjectRef object;
    std::string name;
    std::optional<wire::ScreenRect> rect;
    uint32_t pid = 0;
};

// The frames of some applications. An application that does not answer in
// time is skipped and named here (its bus name) with its error.
template <class Error>
struct FrameListing {
    std::vector<FrameRecord> frames;
    std::vector<std::pair<std::string, Error>> timed_out;
};

// A frame of the target's process that shows one of the target window's
// popup windows.
struct PopupFrame {
    std::string bus_name;
    std::string path;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

}  // namespace linux_backend
