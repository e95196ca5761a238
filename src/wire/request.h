// Decoded request lines: the envelope, the operations and their parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "wire/screen_rect.h"

namespace wire {

struct Popup {
    int64_t window = 0;
    std::string title;
    ScreenRect screen;
    bool operator==(const Popup&) const = default;
};

struct ReadLimits {
    uint32_t max_nodes = 0;
    uint32_t max_depth = 0;
    uint64_t time_budget_ms = 0;
    bool operator==(const ReadLimits&) const = default;
};

// Request enumerations, in their wire order.
enum class WaitUntil : uint8_t { Enabled, Value, Gone, Appears, Window };
enum class ToggleState : uint8_t { Off, On, Indeterminate };
enum class ScrollDirection : uint8_t { Up, Down, Left, Right };
enum class ScrollStep : uint8_t { Line, Page };
enum class MouseButton : uint8_t { Left, Right, Middle };
enum class KeyModifier : uint8_t { Ctrl, Alt, Shift, Meta };
enum class WindowState : uint8_t { Normal, Minimized, Maximized };

// The end of a drag. Alternative index = wire kind index.
struct DragToRef {
    std::string ref;
    bool operator==(const DragToRef&) const = default;
};
struct DragByOffset {
    int32_t dx = 0;
    int32_t dy = 0;
    bool operator==(const DragByOffset&) const = default;
};
using DragTarget = std::variant<DragToRef, DragByOffset>;

// The action of an "act". Alternative index = wire kind index; how each kind
// is carried out is its row in the kinds' table (wire/action_kinds.h).
namespace action {
struct Invoke { bool operator==(const Invoke&) const = default; };
struct SetValue { std::string value; bool operator==(const SetValue&) const = default; };
struct SetRangeValue { double value = 0; bool operator==(const SetRangeValue&) const = default; };
struct Select { bool operator==(const Select&) const = default; };
struct AddToSelection { bool operator==(const AddToSelection&) const = default; };
struct RemoveFromSelection { bool operator==(const RemoveFromSelection&) const = default; };
struct SetToggle { ToggleState state{}; bool operator==(const SetToggle&) const = default; };
struct Expand { bool operator==(const Expand&) const = default; };
struct Collapse { bool operator==(const Collapse&) const = default; };
struct Scroll {
    ScrollDirection direction{};
    ScrollStep step{};
    bool operator==(const Scroll&) const = default;
};
struct ScrollIntoView { bool operator==(const ScrollIntoView&) const = default; };
struct RealizeItem { std::string name; bool operator==(const RealizeItem&) const = default; };
struct SelectText {
    uint32_t start = 0;
    uint32_t length = 0;
    bool operator==(const SelectText&) const = default;
};
struct Click {
    MouseButton button{};
    uint32_t count = 0;
    bool operator==(const Click&) const = default;
};
struct Hover { bool operator==(const Hover&) const = default; };
struct Drag { DragTarget to; bool operator==(const Drag&) const = default; };
struct Wheel {
    ScrollDirection direction{};
    uint32_t amount = 0;
    bool operator==(const Wheel&) const = default;
};
struct TypeText { std::string text; bool operator==(const TypeText&) const = default; };
struct PressKey {
    std::string key;
    std::vector<KeyModifier> modifiers;
    bool operator==(const PressKey&) const = default;
};
struct Activate { bool operator==(const Activate&) const = default; };
struct SetWindowState { WindowState state{}; bool operator==(const SetWindowState&) const = default; };
struct MoveWindow {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const MoveWindow&) const = default;
};
struct ResizeWindow {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const ResizeWindow&) const = default;
};
struct CloseWindow { bool operator==(const CloseWindow&) const = default; };
}  // namespace action

using ActionSpec = std::variant<
    action::Invoke, action::SetValue, action::SetRangeValue, action::Select,
    action::AddToSelection, action::RemoveFromSelection, action::SetToggle, action::Expand,
    action::Collapse, action::Scroll, action::ScrollIntoView, action::RealizeItem,
    action::SelectText, action::Click, action::Hover, action::Drag, action::Wheel,
    action::TypeText, action::PressKey, action::Activate, action::SetWindowState,
    action::MoveWindow, action::ResizeWindow, action::CloseWindow>;

// Operation parameters. Alternative index of `Op` = wire operation index.
struct HandshakeParams {
    uint32_t connection_timeout_ms = 0;
    uint32_t transaction_timeout_ms = 0;
    bool operator==(const HandshakeParams&) const = default;
};
struct BindConnectionParams { bool operator==(const BindConnectionParams&) const = default; };
struct CancelParams {
    std::string target;
    bool operator==(const CancelParams&) const = default;
};
struct ListWindowsParams { bool operator==(const ListWindowsParams&) const = default; };
struct ReadTreeParams {
    int64_t window = 0;
    std::optional<std::string> root;
    bool include_value = true;
    bool include_state = true;
    ReadLimits limits;
    bool operator==(const ReadTreeParams&) const = default;
};
struct ActParams {
    int64_t window = 0;
    std::optional<std::string> ref;
    std::optional<std::string> root;
    std::optional<ScreenPoint> point;
    std::optional<std::string> expect_generation;
    std::vector<Popup> expect_popups;
    ActionSpec action;
    ReadLimits limits;
    bool operator==(const ActParams&) const = default;
};
struct ReadTextParams {
    int64_t window = 0;
    std::string ref;
    uint32_t max_chars = 0;
    bool operator==(const ReadTextParams&) const = default;
};
struct CaptureImageParams {
    int64_t window = 0;
    std::optional<ScreenRect> region;
    std::optional<std::string> expect_generation;
    uint32_t max_edge = 0;
    uint32_t max_bytes = 0;
    uint64_t time_budget_ms = 0;
    bool operator==(const CaptureImageParams&) const = default;
};
struct WaitParams {
    int64_t window = 0;
    WaitUntil until{};
    std::optional<std::string> ref;
    std::optional<std::string> value;
    std::optional<std::string> role;
    std::optional<std::string> name;
    std::optional<std::string> name_contains;
    std::optional<std::string> root;
    uint64_t poll_ms = 0;
    uint64_t timeout_ms = 0;
    ReadLimits limits;
    bool operator==(const WaitParams&) const = default;
};

using Op = std::variant<HandshakeParams, BindConnectionParams, CancelParams, ListWindowsParams,
                        ReadTreeParams, ActParams, ReadTextParams, CaptureImageParams, WaitParams>;

enum class OpKind : uint8_t {
    Handshake, BindConnection, Cancel, ListWindows, ReadTree, Act, ReadText, CaptureImage, Wait
};

struct Request {
    std::string id;
    std::string host_id;
    uint64_t host_epoch = 0;
    uint64_t connection_epoch = 0;
    std::optional<int64_t> deadline;
    bool foreground = false;
    Op op;

    OpKind op_kind() const { return static_cast<OpKind>(op.index()); }
    bool operator==(const Request&) const = default;
};

}  // namespace wire
