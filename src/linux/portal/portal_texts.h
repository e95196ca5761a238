// Codes and fixed messages of the portal connection and the PipeWire grab,
// spelled once. "{}" marks a placeholder, filled in order by fill_text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "wire/wire_text.h"

namespace linux_backend::portal::texts {

// Set-up of the portal connection.
inline constexpr std::string_view kSessionBusFailed = "portal_unavailable: 连接会话总线失败：{}";
inline constexpr std::string_view kNoUniqueName = "portal_unavailable: 会话总线未给本连接分配唯一名";
inline constexpr std::string_view kStepFailed = "portal_failed: {}失败：{}";
inline constexpr std::string_view kSubscribeFailed = "portal_unavailable: 订阅 portal 信号失败：{}";
inline constexpr std::string_view kNoWindowSources = "portal_unavailable: 该合成器的 ScreenCast 不支持按窗口共享";
inline constexpr std::string_view kNoKeyboardOrPointer =
    "portal_unavailable: 该合成器的 RemoteDesktop 不提供键盘与指针";

// Capability properties.
inline constexpr std::string_view kPropertyUnavailable =
    "portal_unavailable: 该会话的 xdg-desktop-portal 不提供 {}，原生 Wayland 窗口的采图与键盘、指针输入不可用（读取 {} "
    "失败：{}）";
inline constexpr std::string_view kPropertyUndecodable = "portal_unavailable: 无法读取 {}.{}：{}";
inline constexpr std::string_view kPropertyNotInteger = "portal_unavailable: {}.{} 不是整数：{}";

// Requests and their responses.
inline constexpr std::string_view kRequestCallFailed = "portal_failed: {}.{} 失败：{}";
inline constexpr std::string_view kRequestPathMismatch =
    "portal_failed: {}.{} 返回的请求对象是 {}，不是 {}；该 portal 版本过旧";
inline constexpr std::string_view kResponseRefused = "portal_failed: {}被拒绝（响应码 {}）";
inline constexpr std::string_view kNoResponse = "portal_failed: {}在 {} ms 内没有响应";
inline constexpr std::string_view kBadSessionPath = "portal_failed: 会话路径 {} 不合法：{}";

// The PipeWire connection of a session.
inline constexpr std::string_view kBadSessionPathShort = "portal_failed: 会话路径不合法：{}";
inline constexpr std::string_view kOpenRemoteStep = "获取 PipeWire 连接";
inline constexpr std::string_view kReadRemoteStep = "读取 PipeWire 连接";

// The consent session.
inline constexpr std::string_view kCreateSessionStep = "创建会话";
inline constexpr std::string_view kSelectDevicesStep = "选择输入设备";
inline constexpr std::string_view kSelectSourcesStep = "选择共享来源";
inline constexpr std::string_view kNoSessionHandle = "portal_failed: 创建会话的响应中没有 session_handle";
inline constexpr std::string_view kConsentExpired = "consent_expired: 系统授权框在 {} 秒内未得到用户答复，已关闭";
inline constexpr std::string_view kConsentDenied = "consent_denied: 用户在系统授权框中取消了共享";
inline constexpr std::string_view kConsentCode = "portal_failed: 系统授权框响应码 {}";
inline constexpr std::string_view kConsentIncomplete =
    "consent_incomplete: portal 的响应中没有共享的窗口，记住的共享窗口可能已不存在";
inline constexpr std::string_view kSessionClosed =
    "portal_session_closed: 共享已结束（用户停止了共享，或共享的窗口已关闭）";
inline constexpr std::string_view kGrantedLine = "Wayland 共享已获准：会话 {}，{} 条流，设备位 {}\n";
inline constexpr std::string_view kRefusedLine = "Wayland 共享未获准：{}\n";
inline constexpr std::string_view kClosedLine = "Wayland 共享会话 {} 已结束，已保存的 restore token 已作废\n";

// Stream resolution.
inline constexpr std::string_view kNoBounds = "no_bounds: 无法读取该窗口的尺寸";
inline constexpr std::string_view kNoHandshake = "no_handshake: portal 连接在握手之后建立";
inline constexpr std::string_view kAmbiguous =
    "portal_ambiguous: 共享的窗口与 {} 个窗口尺寸相同，无法判定是否为「{}」；"
    "可请用户在顶栏停止共享，再次授权时只共享这一个窗口，或先把同尺寸的窗口之一调成别的尺寸再重新共享";
inline constexpr std::string_view kUnmatched =
    "portal_window_unmatched: 用户共享的窗口中有 {} 个画面尺寸为 {}，与任何窗口都不相符，无法判定其中是否有「{}」（{}）；"
    "为免反复弹出授权框，不再请求授权：请用户在顶栏停止共享后重试此步骤";
inline constexpr std::string_view kUnmatchedBody = "（不含阴影 {}）";
inline constexpr std::string_view kConsentPending =
    "consent_pending: 已在系统授权框中请求共享窗口并允许远程控制，等待用户选择「{}」并点击「共享」；用户同意之后重试此步骤";
inline constexpr std::string_view kLastRequest = "；上一次请求：";
inline constexpr std::string_view kNotShared = "portal_window_not_shared: 用户共享的窗口中没有「{}」；下一次调用会重新请求";
inline constexpr std::string_view kRetryNext = "{}；下一次调用会重新请求";

// Window capture.
inline constexpr std::string_view kRegionOutside = "region_outside_window: 采集区域与窗口范围 0,0 {}×{} 没有交集";

// Loading PipeWire.
inline constexpr std::string_view kLibraryMissing =
    "capture_unavailable: 未找到 libpipewire-0.3.so.0，Wayland 下采图与识别共享的窗口都需要经由 PipeWire（{}）";
inline constexpr std::string_view kSymbolMissing = "capture_unavailable: libpipewire-0.3 中没有 {}（{}）";

// The frame grab.
inline constexpr std::string_view kLoopFailed = "capture_failed: 创建 PipeWire 线程循环失败";
inline constexpr std::string_view kContextFailed = "capture_failed: 创建 PipeWire 上下文失败";
inline constexpr std::string_view kLoopStartFailed = "capture_failed: 启动 PipeWire 线程循环失败";
inline constexpr std::string_view kConnectFdFailed = "capture_failed: 无法连接 portal 提供的 PipeWire 连接";
inline constexpr std::string_view kStreamFailed = "capture_failed: 创建 PipeWire 流失败";
inline constexpr std::string_view kStreamConnectFailed = "capture_failed: 无法连接流 {}（{}）";
inline constexpr std::string_view kNoFrame = "capture_failed: {} ms 内流 {} 未产生任何帧";
inline constexpr std::string_view kStreamError = "capture_failed: PipeWire 流出错：{}";
inline constexpr std::string_view kNotMapped = "capture_failed: 缓冲区未映射到内存（合成器提供的是 DMA-BUF）";
inline constexpr std::string_view kBadPixelFormat = "capture_failed: 协商得到的像素格式 {} 不是 8 位四通道";
inline constexpr std::string_view kFrameTooShort = "capture_failed: 帧数据 {} 字节，裁剪区 {}×{} 需要 {}";

// Input through RemoteDesktop.
inline constexpr std::string_view kNotifyFailed = "portal_failed: {} 失败：{}";
inline constexpr std::string_view kInterrupted = "portal 输入中断：{}\n";
inline constexpr std::string_view kWindowKinds =
    "window_action_unsupported: Wayland 下合成器不允许客户端激活、摆放或关闭其他窗口";
inline constexpr std::string_view kImageOnly = "pointer_by_image_only: 原生 Wayland 窗口的指针动作只接受按图定位的落点";
inline constexpr std::string_view kNotForeground =
    "not_foreground: 目标窗口不是活动窗口；Wayland 下无法替用户切换窗口，请用户先切换到该窗口";
inline constexpr std::string_view kLostForeground = "not_foreground: 目标窗口中途不再是活动窗口";
// Typing stopped by a check: what the check found, the characters known to
// have reached the target, and the one sent just before, which may not have.
inline constexpr std::string_view kTypingStopped = "{} · 已送达 {} / {} 个字符；第 {} 个字符发出时焦点可能已移走，未计入";
// A key chord or pointer steps stopped by a check.
inline constexpr std::string_view kChordStopped = "{} · 组合键没有按完，已按下的键已松开";
inline constexpr std::string_view kPointerStopped = "{} · {} 个指针事件中已发出 {} 个，已按下的按钮已松开";
inline constexpr std::string_view kLayoutNote =
    "字符经合成器按当前键盘布局换算为按键，布局中没有的字符不会送达；以动作后的重读为准";

// `character` is the UTF-8 of the one character.
inline std::string text_unsupported(std::string_view character) {
    return "text_unsupported: 「" + std::string(character) +
           "」不在 Latin-1 范围内，Wayland 下没有能输入该字符的键盘布局；可改用 set_value";
}
inline std::string input_blocked(uint32_t total) {
    return std::string(wire::kInputBlocked) + std::to_string(total) + " 个输入事件均未交给合成器";
}
inline std::string input_partial(uint32_t total, uint32_t delivered) {
    return std::string(wire::kInputPartial) + std::to_string(total) + " 个输入事件中只有 " +
           std::to_string(delivered) + " 个交给合成器，已发出的部分可能已生效";
}
inline std::string press_blocked() { return std::string(wire::kInputBlocked) + "按下事件未交给合成器，指针已位于起点"; }

}  // namespace linux_backend::portal::texts
