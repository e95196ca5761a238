// Codes and messages of the Linux backend and its operations: windows and
// target resolution, "act" (background calls, the foreground routes, the X11
// executor and window manager, input shared with the portal) and window
// capture. The variable parts are the builders' arguments.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "wire/screen_rect.h"
#include "wire/wire_text.h"

namespace linux_backend::texts {

// ---- Windows and target resolution.

inline constexpr std::string_view kNoWindowManager =
    "no_window_manager: 根窗口上没有 _NET_CLIENT_LIST_STACKING";
inline constexpr std::string_view kWindowGone = "target_lost: 窗口已不存在";
inline constexpr std::string_view kGeometryUnreadable = "target_lost: 无法读取窗口几何";
inline constexpr std::string_view kFrameRectUnreadable = "target_lost: 读取窗口矩形失败";
// The code of the refusals below that find no single frame for a window.
inline constexpr std::string_view kWindowUnassociated = "window_unassociated";
inline constexpr std::string_view kFrameWithoutWindow =
    "window_unassociated: 该 frame 没有唯一对应的 X11 窗口，无法采图，也无法执行前台动作";

// Appended to "window_unassociated" refusals when IsEnabled read false.
inline constexpr std::string_view kA11yDisabledHint =
    "；org.a11y.Status.IsEnabled 为假，Qt、Chromium 与 Electron 应用在此类会话中可能不提供控件树";

inline std::string x11_unavailable(std::string_view why) { return "x11_unavailable: " + std::string(why); }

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

// ---- "act" and its background calls.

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

// A pointer action whose buttons are still down in the server after `ms`:
// a grab (the window manager's click-to-focus) holds the input back.
inline std::string input_held(uint64_t ms) {
    return "input_held: 按下的鼠标键在 " + std::to_string(ms) +
           " ms 内仍未在 X 服务器中松开，输入被窗口管理器或其他程序的抓取扣住，应用可能稍后才收到";
}

inline std::string pattern_missing(std::string_view what) { return "pattern_missing: " + std::string(what); }
inline constexpr std::string_view kNoTextInterface = "Text";

// `state` is "expanded" or "collapsed", or a window state's name.
inline std::string already_in_state(std::string_view state) { return "already_in_state: " + std::string(state); }

// `state` is a toggle state's name.
inline std::string already_toggled(std::string_view state) {
    return "already_in_state: 该控件已处于 " + std::string(state);
}

inline std::string toggle_target_unreached(uint32_t presses, std::string_view last, std::string_view target) {
    return "toggle_target_unreached: 切换 " + std::to_string(presses) + " 次后为 " + std::string(last) +
           "，目标为 " + std::string(target);
}

// An application that answered a call and showed none of its effect: the
// call may have done nothing (`state` is what the control was to become).
inline std::string effect_unconfirmed(uint64_t waited_ms, std::string_view state) {
    return "effect_unconfirmed: 应用已应答，但 " + std::to_string(waited_ms) + " ms 内控件没有变为 " +
           std::string(state);
}

// A cell selected while the keyboard cursor stays in another one: typing
// would go there.
inline constexpr std::string_view kCursorNotMoved =
    "cursor_not_moved: 单元格已选中，但键盘光标仍在另一单元格 · 键入前请先 click 该单元格";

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

// ---- The foreground routes.

inline constexpr std::string_view kMissingRef = "missing_ref";
inline constexpr std::string_view kWindowActionNotRoot = "pattern_missing: 窗口动作只能对窗口根节点执行";
inline constexpr std::string_view kDragEndWithoutTree = "missing_target: 拖拽终点没有控件树";
inline constexpr std::string_view kPointerNotAllowed = "input_not_allowed: 用户未在系统授权框中允许指针控制";
inline constexpr std::string_view kKeyboardNotAllowed = "input_not_allowed: 用户未在系统授权框中允许键盘控制";
inline constexpr std::string_view kPointerUnverifiable =
    "pointer_unverifiable: 该窗口是 Wayland 会话中的 X11 窗口，XTest 指针事件发往哪个窗口由合成器决定，X11 "
    "一侧无法核对；键盘输入与窗口动作不受此限制";

// The portal's consent dialogs are the user's to answer: acts on them, and
// portal input while one shows (it may land on the dialog), are refused.
inline std::string consent_user_only(std::string_view frame) {
    return "consent_user_only: 「" + std::string(frame) + "」是系统授权框，只能由用户本人作答；可以读取其内容并转告用户";
}
inline std::string consent_dialog_showing(std::string_view frame) {
    return "consent_user_only: 系统授权框「" + std::string(frame) +
           "」正在显示，经 portal 发出的指针与键盘输入可能落在它上面；请等用户本人作答后再试";
}

// Both the capture and the act refusal carry this code.
inline constexpr std::string_view kGeometryChanged = "geometry_changed: ";

inline std::string act_geometry_changed(std::string_view given, std::string_view current) {
    return std::string(kGeometryChanged) + std::string(given) + " → " + std::string(current);
}

inline std::string point_text(int32_t x, int32_t y) { return std::to_string(x) + "," + std::to_string(y); }
inline std::string point_outside_window(int32_t x, int32_t y) { return "point_outside_window: " + point_text(x, y); }

// ---- Input, shared by the X11 and the portal executors.

inline constexpr std::string_view kEmptyText = "empty_text: 文字为空";
inline constexpr std::string_view kDragWithoutEnd = "missing_target: 拖拽没有终点";
inline constexpr std::string_view kDragTargetLost = "target_lost: 拖拽途中窗口消失 · 左键已释放";

inline std::string invalid_count(uint32_t count) { return "invalid_count: " + std::to_string(count) + "，只接受 1 或 2"; }
inline std::string unknown_key(std::string_view key) { return "unknown_key: " + std::string(key); }
// The end is given in 64 bits: an offset may carry it past the 32-bit range.
inline std::string drop_outside_window(int64_t x, int64_t y) {
    return "drop_outside_window: " + std::to_string(x) + "," + std::to_string(y);
}
inline std::string drag_cancelled(uint32_t steps) {
    return "cancelled: 拖拽第 " + std::to_string(steps) + " 段 · 左键已释放";
}
// Typing that stopped for `why`, after `delivered` of `total` characters.
inline std::string typing_stopped(std::string_view why, uint32_t delivered, uint32_t total) {
    return std::string(why) + " · 已发送 " + std::to_string(delivered) + " / " + std::to_string(total) + " 个字符";
}

// ---- The X11 executor, its keyboard and the window manager.

inline std::string x11_press_blocked() {
    return std::string(wire::kInputBlocked) + "按下事件未进入输入队列，指针已位于起点";
}
inline constexpr std::string_view kNoSpareKeycode = "no_spare_keycode: 键盘映射中没有空闲键码，无法输入文字";
inline constexpr std::string_view kKeymapChangeFailed = "x11_failed: 更改键盘映射失败";
// `named`: each character in 「」.
inline std::string keymap_lacks(std::string_view named) {
    return "text_unsupported: X 服务器不允许更改键盘映射（Xwayland 即如此），当前键盘映射中没有" + std::string(named) +
           "，这些字符未输入，其余字符已按原有按键输入；可改用 set_value";
}
inline std::string layout_unsupported(unsigned group) {
    return "layout_unsupported: 当前键盘布局是第 " + std::to_string(group + 1) +
           " 个布局，X 服务器不允许更改键盘映射，只能按前两个布局输入；可改用 set_value";
}
inline constexpr std::string_view kLayoutSwitched = "layout_changed: 输入途中键盘布局被切换，其余字符未输入";
inline constexpr std::string_view kKeysNotDelivered = "x11_failed: 按键未送达 X 服务器";
inline constexpr std::string_view kX11Disconnected = "x11_failed: X 连接已断开";
inline constexpr std::string_view kConnectionLost = "X 连接已断开";
inline constexpr std::string_view kReadKeymapFailed = "读取键盘映射失败 ";
inline constexpr std::string_view kReadFocusFailed = "读取键盘焦点失败 ";
inline constexpr std::string_view kReadLandingWindowFailed = "读取落点所在窗口失败 ";
inline constexpr std::string_view kCloseUnsupported = "close_unsupported: 窗口管理器不允许关闭该窗口";
inline constexpr std::string_view kMoveUnsupported = "transform_unsupported: 移动";
inline constexpr std::string_view kResizeUnsupported = "transform_unsupported: 缩放";
inline constexpr std::string_view kWindowNotClosed = "调用成功，目标窗口未关闭，也未出现新的顶层窗口";
inline constexpr std::string_view kWindowNotActivated = "调用成功，前台窗口未变为目标窗口";
inline constexpr std::string_view kStateNotReached = "调用成功，但窗口未变为请求的状态";

inline std::string x11_failed(std::string_view why) { return "x11_failed: " + std::string(why); }
inline std::string key_unmapped(std::string_view key) {
    return "key_unmapped: 当前键盘映射中没有无需修饰键即可输入 " + std::string(key) + " 的键";
}
inline std::string not_foreground(uint32_t active) { return "not_foreground: " + std::to_string(active); }
// `owner`: the window the open menu belongs to (the menu itself without one).
inline std::string menu_holds_keys(uint32_t owner) {
    return "not_foreground: 窗口 " + std::to_string(owner) + " 的菜单开着，按键会进入该菜单而不是目标窗口";
}
inline std::string focus_elsewhere(uint32_t focus) {
    return "not_focused: 键盘焦点在窗口 " + std::to_string(focus) + " 上";
}
inline std::string not_responding(int64_t wait_ms) {
    return "not_responding: 目标应用在 " + std::to_string(wait_ms) + " ms 内未处理完已送达的输入";
}
// `state` is "maximized" or "minimized".
inline std::string state_unsupported(std::string_view state) { return "state_unsupported: " + std::string(state); }
inline std::string invalid_size(int32_t width, int32_t height, int64_t frame_w, int64_t frame_h) {
    return "invalid_size: " + std::to_string(width) + "×" + std::to_string(height) + " 无法容纳窗口边框（" +
           std::to_string(frame_w) + "×" + std::to_string(frame_h) + "）";
}
inline std::string point_unowned(int32_t x, int32_t y) { return "point_unowned: " + point_text(x, y); }
inline std::string point_offscreen(int32_t x, int32_t y) { return point_unowned(x, y) + " 位于屏幕外"; }
inline std::string occluded(int32_t x, int32_t y) { return "occluded: " + point_text(x, y); }
// Input for a window the user does not see.
inline constexpr std::string_view kInputOtherDesktop =
    "window_other_desktop: 窗口在另一个工作区，未切换工作区，未执行动作";
inline std::string not_restored(uint64_t ms) {
    return "window_minimized: 窗口已最小化，请求恢复后 " + std::to_string(ms) + " ms 内未显示，未执行动作";
}

// ---- Window capture.

// Checks of the capture operation.
inline constexpr std::string_view kWindowMinimized = "window_minimized: 窗口已最小化，无法采集内容";
inline constexpr std::string_view kWindowOtherDesktop =
    "window_other_desktop: 窗口在另一个工作区，当前不显示，无法采集内容";
inline constexpr std::string_view kWindowZeroSize = "window_zero_size: 窗口尺寸为零，无法采集内容";

inline std::string geometry_changed(std::string_view expected, std::string_view current) {
    return std::string(kGeometryChanged) + "窗口几何已改变（" + std::string(expected) + " → " + std::string(current) +
           "），请重新采图";
}

inline std::string region_outside_window(const wire::ScreenRect& frame) {
    return "region_outside_window: 采集区域与窗口覆盖的 " + std::to_string(frame.x) + "," +
           std::to_string(frame.y) + " " + std::to_string(frame.width) + "×" +
           std::to_string(frame.height) + " 没有交集";
}

inline std::string image_too_large(size_t length, uint32_t max_bytes) {
    return "image_too_large: 编码后 " + std::to_string(length) + " 字节，上限 " +
           std::to_string(max_bytes) + "，请缩小区域后重试";
}

// The encoder refuses only sizes and lengths a capture cannot produce; kept
// as a plain failure rather than an empty image.
inline constexpr std::string_view kPngEncodeFailed = "capture_failed: PNG 编码失败";

// The extensions.
inline std::string no_composite(std::string_view why) {
    return "capture_unavailable: X 服务器没有 Composite 扩展（" + std::string(why) + "）";
}
inline std::string no_damage(std::string_view why) {
    return "capture_unavailable: X 服务器没有 Damage 扩展（" + std::string(why) + "）";
}
inline constexpr std::string_view kExtensionAbsent = "服务器未提供该扩展";

// Composite and DAMAGE requests.
inline std::string resource_id_failed(std::string_view why) {
    return "capture_failed: 分配资源号失败 " + std::string(why);
}
inline std::string capture_failed(std::string_view why) {
    return "capture_failed: " + std::string(why);
}
inline std::string name_pixmap_failed(std::string_view why) {
    return "capture_failed: 取得窗口 pixmap 失败 " + std::string(why);
}
inline constexpr std::string_view kNoPixmapAfterRedirect =
    "capture_failed: 重定向之后仍无法取得窗口的 pixmap";
inline std::string damage_create_failed(std::string_view why) {
    return "capture_failed: 创建 Damage 失败 " + std::string(why);
}
inline std::string redirect_failed(std::string_view why) {
    return "capture_failed: 重定向窗口失败 " + std::string(why);
}
inline std::string capture_incomplete(uint64_t budget_ms) {
    return "capture_incomplete: 窗口被遮挡或位于屏幕外的部分在 " + std::to_string(budget_ms) +
           " ms 内未完成重绘，未采集图像";
}

// Reading the pixels.
inline std::string attributes_unreadable(std::string_view why) {
    return "target_lost: 读取窗口属性失败 " + std::string(why);
}
inline std::string geometry_unreadable(std::string_view why) {
    return "target_lost: 读取窗口几何失败 " + std::string(why);
}
inline std::string pixel_read_failed(std::string_view why) {
    return "capture_failed: 读取窗口像素失败 " + std::string(why);
}
inline constexpr std::string_view kOutOf16Bits = "坐标或尺寸超出 16 位范围";
inline std::string pixel_data_short(size_t length, uint32_t width, uint32_t height,
                                    uint64_t needed) {
    return "capture_failed: 像素数据 " + std::to_string(length) + " 字节，" +
           std::to_string(width) + "×" + std::to_string(height) + " 需要 " +
           std::to_string(needed);
}

// The pixel format.
inline std::string unsupported_pixel_format(std::string_view why) {
    return "unsupported_pixel_format: " + std::string(why);
}
inline std::string no_pixmap_format(unsigned depth) {
    return unsupported_pixel_format("没有深度 " + std::to_string(depth) + " 的像素格式");
}
inline std::string not_32_bits(unsigned depth, unsigned bits_per_pixel) {
    return unsupported_pixel_format("深度 " + std::to_string(depth) + " 每像素 " +
                                    std::to_string(bits_per_pixel) + " 位，只支持 32 位");
}
inline std::string visual_not_found(uint32_t visual) {
    return unsupported_pixel_format("未找到视觉 " + std::to_string(visual));
}
inline std::string mask_not_8_bits(uint32_t mask) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(mask));
    return unsupported_pixel_format("颜色掩码 " + std::string(hex) + " 不是 8 位");
}

}  // namespace linux_backend::texts
