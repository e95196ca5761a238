// The off-screen pixmap of a window through Composite: named at once when the
// window is already redirected, else after redirecting it and waiting until
// its hidden parts have been painted.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>

#include "wire/result.h"
#include "linux/x11/connection.h"
#include "linux/x11/window_record.h"
#include "wire/screen_rect.h"

namespace linux_backend::x11 {

// Names the window's pixmap: its id, nothing when the window is not
// redirected, or the failure text.
wire::Result<std::optional<xcb_pixmap_t>> name_window_pixmap(xcb_connection_t* c,
                                                             xcb_window_t window);

struct PreparedPixmap {
    xcb_pixmap_t pixmap = 0;
    bool redirected_here = false;  // this call redirected the window
};

// The pixmap of the frame window holding `crop` (root coordinates). A window
// not redirected yet is redirected (and stays so once this succeeds); when
// parts of the crop are off the screen or covered, DAMAGE reports are awaited
// in 4 ms polls for at most `budget_ms` until those parts are painted. No
// DAMAGE object outlives the call, and on failure no redirection made here
// is left in place. The caller frees the pixmap.
wire::Result<PreparedPixmap> prepare_window_pixmap(const X11State& x,
                                                   const WindowFrame& frame,
                                                   const wire::ScreenRect& crop,
                                                   uint64_t budget_ms);

// Takes back a redirection that `prepare_window_pixmap` made.
void unredirect_window(xcb_connection_t* c, xcb_window_t window);

// Waits until the server has handled every request sent so far.
void sync_connection(xcb_connection_t* c);

}  // namespace linux_backend::x11
