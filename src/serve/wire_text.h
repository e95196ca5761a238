// Codes and fixed messages of the host protocol.
#pragma once

#include <string_view>

namespace serve::wire {

inline constexpr std::string_view kBackendName = "linux-atspi";

// Prefixes of refusals of a line.
inline constexpr std::string_view kBadJson = "bad_json: ";
inline constexpr std::string_view kBadRequest = "bad_request: ";

// Bare codes.
inline constexpr std::string_view kWorkerStopped = "worker_stopped";
inline constexpr std::string_view kNotQueued = "not_queued";

// An operation this build does not serve yet.
inline constexpr std::string_view kNotImplemented = "unsupported: 尚未实现";

// Standard-error lines (each carries its own line feed).
inline constexpr std::string_view kStdinFailed = "读取 stdin 失败：";

}  // namespace serve::wire
