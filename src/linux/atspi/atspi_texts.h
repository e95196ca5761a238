// Codes and fixed messages of the accessibility client, spelled once.
#pragma once

#include <string>
#include <string_view>

namespace linux_backend::texts {

// Codes of classified accessibility failures.
inline constexpr std::string_view kProviderTimeout = "provider_timeout";
inline constexpr std::string_view kRefStale = "ref_stale";
inline constexpr std::string_view kTargetLost = "target_lost";
inline constexpr std::string_view kAccessibilityBusUnavailable = "accessibility_bus_unavailable";

// Why a listed action cannot be carried out now.
inline constexpr std::string_view kReadOnly = "read_only";
inline constexpr std::string_view kNotScrollable = "not_scrollable";

// Notes of a partial tree read.
inline constexpr std::string_view kNoteNodeUnavailable = "node_unavailable";
inline constexpr std::string_view kNoteMaxDepth = "max_depth";
inline constexpr std::string_view kNoteMaxNodes = "max_nodes";
inline constexpr std::string_view kNoteTimeBudget = "time_budget";
// A container that manages its descendants was read where it is on screen:
// its children out of view were left out.
inline constexpr std::string_view kNoteOffscreenChildren = "offscreen_children";

// Steps named in provider errors by more than one caller.
inline constexpr std::string_view kStepCharacterCount = "读取字符数";
inline constexpr std::string_view kStepGetText = "读取文本";
inline constexpr std::string_view kStepFrameState = "读取 frame 状态";
inline constexpr std::string_view kStepChildren = "读取子节点";
inline constexpr std::string_view kStepName = "读取名称";
inline constexpr std::string_view kStepAccessibleId = "读取稳定标识";

inline constexpr std::string_view kNoBounds = "no_bounds: 该控件没有可视位置";
inline std::string bad_ref(std::string_view ref) { return "bad_ref: " + std::string(ref); }
inline std::string ref_stale(std::string_view why) { return "ref_stale: " + std::string(why); }

// Joins a step's context to the failure's description: "{}失败：{}".
inline constexpr std::string_view kFailedSeparator = "失败：";

inline constexpr std::string_view kA11yNoHandshake = "no_handshake: 无障碍总线连接在握手之后建立";
inline constexpr std::string_view kSessionBusFailed = "连接会话总线失败：";
inline constexpr std::string_view kIsEnabledFailed = "读取 org.a11y.Status.IsEnabled 失败：";
inline constexpr std::string_view kGetAddressFailed = "向 org.a11y.Bus 查询无障碍总线地址失败：";
// "连接无障碍总线超时：{} ms 内未完成"
inline constexpr std::string_view kConnectTimeoutHead = "连接无障碍总线超时：";
inline constexpr std::string_view kConnectTimeoutTail = " ms 内未完成";
inline constexpr std::string_view kConnectFailed = "连接无障碍总线失败：";

// An action method that answered false.
inline std::string declined(std::string_view method) {
    return "declined: 应用对 " + std::string(method) + " 返回 false";
}

}  // namespace linux_backend::texts
