// Refusal and outcome texts of "act" and its background calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace linux_backend::texts {

// Marks an act result that was refused before anything was sent; the worker
// never writes it.
inline constexpr std::string_view kNotReread = "动作没有派发，没有重读";
inline constexpr std::string_view kNoLandingPoint = "missing_target: 指针动作没有落点";
// The keyboard kinds' refusal when the control does not hold the focus.
inline constexpr std::string_view kControlNotFocused = "not_focused: 该控件没有键盘焦点 · 请先对该控件执行 click";
// The observation error of a call that had not returned: its tree is not read.
inline constexpr std::string_view kTargetBlocked = "target_blocked";

inline constexpr std::string_view kNeedsRef = "missing_target: 该动作只能按控件执行";
inline constexpr std::string_view kRootHasNoParent =
    "missing_target: 窗口根没有父对象，无法经由 Selection 修改选中项";
inline constexpr std::string_view kReadOnly = "read_only";
inline constexpr std::string_view kSingleSelectionOnly =
    "single_selection_only: 该容器一次只能选择一项 · 改用 select";
inline constexpr std::string_view kScrollIntoViewUnsupported =
    "unsupported: scroll_into_view 在 Linux 上不提供，GTK 3 与 Qt 均未实现 Component.ScrollTo";
inline constexpr std::string_view kRealizeItemUnsupported =
    "unsupported: realize_item 在 Linux 上不提供，AT-SPI 没有对应接口";
inline constexpr std::string_view kSelectionUnsupported = "selection_unsupported: 该控件不支持选区";

// Scrolling.
inline constexpr std::string_view kWrongScrollDirection = "not_scrollable: 该方向无法滚动";
inline constexpr std::string_view kScrolledToEnd = "not_scrollable: 已滚动到尽头";
inline constexpr std::string_view kScrollRangeInvalid = "not_scrollable: 滚动条的取值范围无效";
inline constexpr std::string_view kPageStepUnavailable =
    "page_step_unavailable: AT-SPI 的滚动条不提供页步长 · 改用 step=line 或 set_range_value";
inline constexpr std::string_view kLineStepUnavailable =
    "line_step_unavailable: 该滚动条未提供步长 · 改用 set_range_value";

// What "pattern_missing: {}" is filled with.
inline constexpr std::string_view kNoDefaultAction = "该控件没有默认动作";
inline constexpr std::string_view kNoEditableText = "该控件未实现 EditableText，无法在后台设置文本";
inline constexpr std::string_view kNoValue = "Value";
inline constexpr std::string_view kNoParentSelection = "父对象没有可用的 Selection";
inline constexpr std::string_view kNoExpandAction = "该控件没有展开动作";
inline constexpr std::string_view kNoToggleAction = "该控件没有切换动作";
inline constexpr std::string_view kNoScrollBarValue = "滚动条的 Value";

// Steps named in provider errors of the action paths.
inline constexpr std::string_view kStepCharacterCount = "读取字符数";
inline constexpr std::string_view kStepGetText = "读取文本";

// A pointer action whose buttons are still down in the server after `ms`:
// a grab (the window manager's click-to-focus) holds the input back.
inline std::string input_held(uint64_t ms) {
    return "input_held: 按下的鼠标键在 " + std::to_string(ms) +
           " ms 内仍未在 X 服务器中松开，输入被窗口管理器或其他程序的抓取扣住，应用可能稍后才收到";
}

inline std::string pattern_missing(std::string_view what) { return "pattern_missing: " + std::string(what); }

// `state` is "expanded" or "collapsed".
inline std::string already_expanded_state(std::string_view state) {
    return "already_in_state: " + std::string(state);
}

// `state` is a toggle state's name.
inline std::string already_toggled(std::string_view state) {
    return "already_in_state: 该控件已处于 " + std::string(state);
}

inline std::string toggle_target_unreached(uint32_t presses, std::string_view last, std::string_view target) {
    return "toggle_target_unreached: 切换 " + std::to_string(presses) + " 次后为 " + std::string(last) +
           "，目标为 " + std::string(target);
}

inline std::string state_unreadable_after_press(std::string_view why) {
    return "按下后无法读取状态：" + std::string(why);
}

// The three numbers already in plain decimal.
inline std::string value_out_of_range(std::string_view value, std::string_view min, std::string_view max) {
    return "out_of_range: " + std::string(value) + "，允许范围为 " + std::string(min) + " 到 " +
           std::string(max);
}

inline std::string text_range_out_of_bounds(uint32_t start, uint32_t length, uint32_t units) {
    return "out_of_range: 起点 " + std::to_string(start) + " 长度 " + std::to_string(length) +
           " 不在字符边界上，或超出文本的 " + std::to_string(units) + " 个码元";
}

}  // namespace linux_backend::texts
