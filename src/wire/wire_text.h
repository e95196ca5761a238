// Codes and fixed messages of the host protocol.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wire {

inline constexpr std::string_view kBackendName = "linux-atspi";

// Prefixes of refusals of a line.
inline constexpr std::string_view kBadJson = "bad_json: ";
inline constexpr std::string_view kBadRequest = "bad_request: ";

// Bare codes.
inline constexpr std::string_view kWorkerStopped = "worker_stopped";
inline constexpr std::string_view kNotQueued = "not_queued";

// Admission refusals.
inline constexpr std::string_view kNoHandshake = "no_handshake";
inline constexpr std::string_view kHostMismatch = "host_mismatch";
inline constexpr std::string_view kHostEpochMismatch = "host_epoch_mismatch";
inline constexpr std::string_view kAlreadyBound = "already_bound";
inline constexpr std::string_view kConnectionEpochRollback = "connection_epoch_rollback";
inline constexpr std::string_view kConnectionEpochMismatch = "connection_epoch_mismatch";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kDeadlineExceeded = "deadline_exceeded";
inline constexpr std::string_view kForegroundDisabled = "foreground_disabled: 前台操作未启用";
inline constexpr std::string_view kTargetConflict = "target_conflict: ref 与 point 只能提供其中一个";
inline constexpr std::string_view kPointUnsupported = "point_unsupported: 该动作只能按控件执行";
inline constexpr std::string_view kMissingGeneration =
    "missing_generation: 按屏幕坐标操作必须携带窗口几何代际";
inline constexpr std::string_view kMissingTarget = "missing_target: 必须提供 ref 或 point";

// Codes whose replies trigger a new authorization probe, in the order tried.
inline constexpr std::string_view kAccessibilityNotTrusted = "accessibility_not_trusted";
inline constexpr std::string_view kAccessibilityBusUnavailable = "accessibility_bus_unavailable";
inline constexpr std::string_view kScreenRecordingNotGranted = "screen_recording_not_granted";

// Outcomes of background action calls.
inline constexpr std::string_view kActionCallsExhausted = "action_calls_exhausted: ";  // + the limit
inline constexpr std::string_view kCallThreadNoResult = "动作调用线程未返回结果";
inline constexpr std::string_view kTargetWindowClosed = "目标窗口已关闭";
inline constexpr std::string_view kTargetNewWindow = "目标进程出现了新的顶层窗口";
inline constexpr std::string_view kCallPending = "call_pending";

// Input that did not, or did not all, reach its target; the executors of
// both input routes report these codes.
inline constexpr std::string_view kInputBlocked = "input_blocked: ";
inline constexpr std::string_view kInputPartial = "input_partial: ";

inline std::string input_blocked(uint32_t total) {
    return std::string(kInputBlocked) + std::to_string(total) +
           " 个输入事件均未送达目标窗口，目标窗口的进程完整性可能高于 Vorlix";
}
inline std::string input_partial(uint32_t total, uint32_t delivered) {
    return std::string(kInputPartial) + std::to_string(total) + " 个输入事件中只发出了 " + std::to_string(delivered) +
           " 个，已发出的部分可能已生效";
}

// An operation this build does not serve yet.
inline constexpr std::string_view kNotImplemented = "unsupported: 尚未实现";

// Standard-error lines (each carries its own line feed).
inline constexpr std::string_view kStdinFailed = "读取 stdin 失败：";
inline constexpr std::string_view kStdoutFailed = "写入 stdout 失败：";
inline constexpr std::string_view kReplyEncodeFailed = "回执序列化失败：";

}  // namespace wire
