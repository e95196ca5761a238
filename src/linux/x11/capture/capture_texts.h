// Refusal texts of window capture: the capture operation's own checks, the
// Composite and DAMAGE steps, the pixel read and the pixel format.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "linux/window_texts.h"
#include "wire/screen_rect.h"

namespace linux_backend::texts {

// Checks of the capture operation.
inline constexpr std::string_view kWindowMinimized = "window_minimized: 窗口已最小化，无法采集内容";
inline constexpr std::string_view kWindowZeroSize = "window_zero_size: 窗口尺寸为零，无法采集内容";

inline std::string geometry_changed(std::string_view expected, std::string_view current) {
    return "geometry_changed: 窗口几何已改变（" + std::string(expected) + " → " +
           std::string(current) + "），请重新采图";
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
