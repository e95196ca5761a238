// One evaluation of a "wait" request's condition.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "linux/target_walk.h"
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
}  // namespace probe

using WaitProbe = std::variant<probe::Present, probe::Absent, probe::Appears, probe::Window>;

ProviderResult<WaitProbe> check_wait_condition(LinuxBackend& backend, const BusConnection::Ptr& conn,
                                               const wire::WaitParams& wait, bool foreground);

// Unicode default lower-casing (full mapping).
std::string lower_case(std::string_view text);

// Whether a node of a tree matches the "appears" filters.
bool node_matches(const wire::NodeEntry& node, const std::optional<std::string>& role,
                  const std::optional<std::string>& lowered_name_contains);

}  // namespace linux_backend
