// Reply and notification records, as written to standard output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "wire/request.h"
#include "wire/screen_rect.h"

namespace wire {

enum class Dispatch : uint8_t { NotDispatched, Submitted, Unknown };

enum class AccessKind : uint8_t { Accessibility, ScreenRecording, AccessibilityBus };

struct AccessState {
    bool authorized = true;
    std::vector<AccessKind> missing;
    std::optional<std::string> detail;  // for people, standard error only
};

struct WindowEntry {
    int64_t window = 0;
    uint32_t pid = 0;
    std::string title;
    std::string class_name;
};

// A top-level window of the target process after an action call.
struct BlockingWindow {
    int64_t window = 0;
    uint32_t pid = 0;
    std::string title;
    std::string class_name;
    bool appeared = false;
};

struct Completeness {
    bool complete = true;
    std::vector<std::string> truncated_by;
    std::vector<std::string> filtered_by;
    uint32_t visited = 0;
};

struct ActionInfo {
    std::string action;
    std::vector<std::string> delivery;
    std::optional<std::string> unavailable;
};

struct RangeInfo {
    double value = 0;
    double min = 0;
    double max = 0;
    std::optional<double> small_change;
    std::optional<double> large_change;
};

struct SelectionInfo {
    bool multiple = false;
    bool required = false;
    std::vector<std::string> selected;
    bool truncated = false;
};

struct ScrollInfo {
    std::optional<double> horizontal;
    std::optional<double> vertical;
};

struct NodeEntry {
    std::string ref;
    std::optional<std::string> parent_ref;
    uint32_t depth = 0;
    std::string role;
    std::string name;
    std::string automation_id;
    std::optional<std::string> value;
    bool enabled = false;
    bool offscreen = false;
    bool focused = false;
    std::optional<ScreenRect> rect;
    std::vector<ActionInfo> actions;
    std::optional<RangeInfo> range;
    std::optional<std::string> toggle;
    std::optional<std::string> expand;
    std::optional<bool> selected;
    std::optional<SelectionInfo> selection;
    std::optional<ScrollInfo> scroll;
    bool text = false;
    bool weak_identity = false;
};

struct TreeObservation {
    int64_t window = 0;
    int64_t captured_at = 0;
    std::optional<std::string> scope;
    bool window_enabled = false;
    bool window_covered = false;
    Completeness completeness;
    uint32_t node_count = 0;
    std::vector<NodeEntry> nodes;
};

struct ReadyObservation {
    std::string backend;
    std::string host_id;
    uint64_t host_epoch = 0;
    uint32_t connection_timeout_ms = 0;
    uint32_t transaction_timeout_ms = 0;
    AccessState access;
};

struct CancelRegisteredObservation {
    std::string target;
};

struct ConnectionBoundObservation {
    uint64_t connection_epoch = 0;
};

struct WindowsObservation {
    int64_t captured_at = 0;
    std::vector<WindowEntry> windows;
};

struct WaitObservation {
    bool found = false;
    std::optional<std::string> reason;
    TreeObservation tree;
};

struct ImageGeometry {
    uint32_t image_width = 0;
    uint32_t image_height = 0;
    ScreenRect screen;
    uint32_t dpi = 0;
    std::string generation;
    std::vector<Popup> popups;
};

struct ImageObservation {
    int64_t window = 0;
    int64_t captured_at = 0;
    std::string source;
    ImageGeometry geometry;
    std::string mime;
    std::string bytes;  // Base64 text of the image
};

struct TextSelection {
    uint32_t start = 0;
    std::string text;
    bool truncated = false;
};

struct TextObservation {
    int64_t window = 0;
    int64_t captured_at = 0;
    std::string scope;
    std::string text;
    bool truncated = false;
    std::string selection_support;
    std::vector<TextSelection> selection;
};

using Observation =
    std::variant<ReadyObservation, CancelRegisteredObservation, ConnectionBoundObservation,
                 WindowsObservation, TreeObservation, WaitObservation, ImageObservation,
                 TextObservation>;

struct Reply {
    std::string id;
    Dispatch dispatch = Dispatch::NotDispatched;
    std::optional<std::string> reason;
    std::optional<Observation> observation;
    std::optional<std::string> observation_error;
    std::optional<std::vector<BlockingWindow>> blocking;
    bool foreground = false;
};

// A refusal or failure: "not_dispatched" with the text in "reason".
inline Reply failure_reply(std::string id, std::string reason) {
    Reply r;
    r.id = std::move(id);
    r.reason = std::move(reason);
    return r;
}

struct HeldInputReport {
    std::vector<std::string> buttons;
    std::vector<std::string> keys;
};

}  // namespace wire
