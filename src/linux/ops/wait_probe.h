// One evaluation of a "wait" request's condition.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "linux/target_walk.h"
#include "linux/x11/destroy_watch.h"
#include "wire/request.h"

namespace linux_backend {

namespace probe {
struct Present {
    std::optional<std::string> value;
    bool enabled = false;
};
struct Absent {};
struct Appears {
    FrameTree tree;
    uint32_t count = 0;
};
struct Window {
    bool found = false;
};
// The application did not answer in time: a stall, or a stop, says nothing of
// the condition yet.
struct Unanswered {};
}  // namespace probe

using WaitProbe = std::variant<probe::Present, probe::Absent, probe::Appears, probe::Window, probe::Unanswered>;

// The target of a wait as it was when the wait began. An X11 window is
// watched for its destruction: its id may come back for another client's
// window, which must not become the target. Once found, the target is
// pinned to its application's bus name and looked for among that
// application's frames alone, not behind every other application of the
// desktop (some of which may be stopped); a frame's wait also learns at once
// when that application leaves the bus.
struct AppDeparture {
    std::mutex mu;  // guards `departed`
    std::condition_variable cv;
    bool departed = false;  // since the last pause
};

struct WaitTarget {
    BusConnection::Ptr conn;
    std::optional<x11::DestroyWatch> watch;
    std::optional<std::string> frame_bus_name;
    std::shared_ptr<AppDeparture> departure;
};

// Starts watching the target of a wait whose accessibility connection is `conn`.
WaitTarget watch_wait_target(LinuxBackend& backend, BusConnection::Ptr conn, int64_t id);

// Whether the target was an X11 window that has been destroyed since.
bool target_destroyed(LinuxBackend& backend, WaitTarget& target);

ProviderResult<WaitProbe> check_wait_condition(LinuxBackend& backend, const BusConnection::Ptr& conn,
                                               const wire::WaitParams& wait, bool foreground, WaitTarget& target);

// Unicode default lower-casing (full mapping).
std::string lower_case(std::string_view text);

// Whether a node of a tree matches the "appears" filters.
bool node_matches(const wire::NodeEntry& node, const std::optional<std::string>& role,
                  const std::optional<std::string>& lowered_name_contains);

}  // namespace linux_backend
