// Refusal texts of the window list, window geometry and target resolution.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace linux_backend::texts {

inline constexpr std::string_view kNoWindowManager =
    "no_window_manager: 根窗口上没有 _NET_CLIENT_LIST_STACKING";
inline constexpr std::string_view kWindowGone = "target_lost: 窗口已不存在";
inline constexpr std::string_view kGeometryUnreadable = "target_lost: 无法读取窗口几何";
inline constexpr std::string_view kFrameRectUnreadable = "target_lost: 读取窗口矩形失败";
inline constexpr std::string_view kFrameWithoutWindow =
    "window_unassociated: 该 frame 没有唯一对应的 X11 窗口，无法采图，也无法执行前台动作";

// `reason`: why there is no X11 connection, or why it broke.
inline std::string x11_unavailable(std::string_view reason) { return "x11_unavailable: " + std::string(reason); }

inline std::string bad_window(int64_t id) {
    return "bad_window: " + std::to_string(id) + " 不是 X11 窗口号";
}

inline std::string frame_gone(int64_t id) {
    return "target_lost: 编号 " + std::to_string(id) + " 的 frame 已不存在";
}

inline std::string window_gone(int64_t id) {
    return "target_lost: 窗口 " + std::to_string(id) + " 已不存在";
}

// `hint` is the IsEnabled note, or empty.
inline std::string window_without_frame(std::string_view hint) {
    return "window_unassociated: 该窗口没有对应的无障碍 frame" + std::string(hint);
}

inline std::string window_with_many_frames(size_t count) {
    return "window_unassociated: 该窗口的标题与位置对应 " + std::to_string(count) +
           " 个无障碍 frame，无法判定是哪一个；窗口清单另外列出了这些 frame，请按它们的编号读取控件树";
}

}  // namespace linux_backend::texts
