// GetImage of a window pixmap and the pixel layout of its depth and visual.
#include "linux/x11/capture/pixel_read.h"

#include <limits>
#include <span>

#include "linux/backend_texts.h"
#include "linux/x11/xcb_reply.h"

namespace linux_backend::x11 {
namespace {

const xcb_visualtype_t* find_visual(const xcb_setup_t* setup, xcb_visualid_t id) {
    for (auto s = xcb_setup_roots_iterator(setup); s.rem > 0; xcb_screen_next(&s)) {
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem > 0; xcb_depth_next(&d)) {
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
                if (v.data->visual_id == id) return v.data;
            }
        }
    }
    return nullptr;
}

bool fits_i16(int32_t v) {
    return v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max();
}
bool fits_u16(int32_t v) { return v >= 0 && v <= std::numeric_limits<uint16_t>::max(); }

}  // namespace

wire::Result<PixelLayout> pixel_layout(const xcb_setup_t* setup, uint8_t depth,
                                       xcb_visualid_t visual) {
    const xcb_format_t* format = nullptr;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
        if (f.data->depth == depth) {
            format = f.data;
            break;
        }
    }
    if (format == nullptr) return wire::err(texts::no_pixmap_format(depth));
    if (format->bits_per_pixel != 32) {
        return wire::err(texts::not_32_bits(depth, format->bits_per_pixel));
    }
    const xcb_visualtype_t* v = find_visual(setup, visual);
    if (v == nullptr) return wire::err(texts::visual_not_found(visual));
    PixelLayout layout;
    layout.scanline_pad = format->scanline_pad;
    uint32_t* shifts[3] = {&layout.red_shift, &layout.green_shift, &layout.blue_shift};
    const uint32_t masks[3] = {v->red_mask, v->green_mask, v->blue_mask};
    for (int i = 0; i < 3; ++i) {
        auto shift = channel_shift(masks[i]);
        if (!shift) return wire::err(texts::mask_not_8_bits(masks[i]));
        *shifts[i] = *shift;
    }
    layout.msb_first = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    return layout;
}

wire::Result<std::vector<uint8_t>> read_window_pixels(const X11State& x,
                                                      const WindowFrame& frame,
                                                      xcb_pixmap_t pixmap,
                                                      const wire::ScreenRect& crop) {
    xcb_connection_t* c = x.connection.get();
    const auto attributes_cookie = xcb_get_window_attributes(c, frame.window);
    const auto geometry_cookie = xcb_get_geometry(c, frame.window);
    xcb_generic_error_t* e = nullptr;
    XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, attributes_cookie, &e));
    XcbError attributes_error(e);
    e = nullptr;
    XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometry_cookie, &e));
    XcbError geometry_error(e);
    if (!attributes) return wire::err(texts::attributes_unreadable(x_error_text(attributes_error.get())));
    if (!geometry) return wire::err(texts::geometry_unreadable(x_error_text(geometry_error.get())));

    auto layout = pixel_layout(xcb_get_setup(c), geometry->depth, attributes->visual);
    if (!layout) return wire::err(std::move(layout).error());

    const int32_t sx = crop.x - frame.rect.x;
    const int32_t sy = crop.y - frame.rect.y;
    if (!fits_i16(sx) || !fits_i16(sy) || !fits_u16(crop.width) || !fits_u16(crop.height)) {
        return wire::err(texts::pixel_read_failed(texts::kOutOf16Bits));
    }
    const auto image_cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, static_cast<int16_t>(sx),
                                            static_cast<int16_t>(sy), static_cast<uint16_t>(crop.width),
                                            static_cast<uint16_t>(crop.height), UINT32_MAX);
    e = nullptr;
    XcbReply<xcb_get_image_reply_t> image(xcb_get_image_reply(c, image_cookie, &e));
    XcbError image_error(e);
    if (!image) return wire::err(texts::pixel_read_failed(x_error_text(image_error.get())));
    std::span<const uint8_t> data(xcb_get_image_data(image.get()),
                                  static_cast<size_t>(xcb_get_image_data_length(image.get())));
    return convert_zpixmap_rgb(*layout, data, static_cast<uint32_t>(crop.width),
                               static_cast<uint32_t>(crop.height));
}

}  // namespace linux_backend::x11
