// Watching a window for its destruction.
#include "linux/x11/destroy_watch.h"

#include <poll.h>

#include <thread>

#include "linux/x11/xcb_reply.h"

namespace linux_backend::x11 {

DestroyWatch::DestroyWatch(const X11State& x, xcb_window_t window) : window_(window) {
    xcb_connection_t* c = x.connection.get();
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    XcbError error(xcb_request_check(c, xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, &mask)));
    destroyed_ = error && error->error_code == XCB_WINDOW;
}

bool DestroyWatch::destroyed(const X11State& x) {
    xcb_connection_t* c = x.connection.get();
    while (!destroyed_) {
        XcbReply<xcb_generic_event_t> event(xcb_poll_for_event(c));
        if (!event) break;
        if ((event->response_type & 0x7F) == XCB_DESTROY_NOTIFY) {
            destroyed_ = reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get())->window == window_;
        }
    }
    return destroyed_;
}

bool DestroyWatch::await(const X11State& x, std::chrono::steady_clock::time_point until) {
    using namespace std::chrono;
    xcb_connection_t* c = x.connection.get();
    if (destroyed(x)) {
        std::this_thread::sleep_until(until);
        return false;
    }
    while (!destroyed(x)) {
        const auto now = steady_clock::now();
        if (now >= until) break;
        if (xcb_connection_has_error(c) != 0) {
            // A broken connection reads as ready for ever: sleep instead.
            std::this_thread::sleep_until(until);
            break;
        }
        const auto left = duration_cast<milliseconds>(until - now + milliseconds(1) - nanoseconds(1));
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(std::min<milliseconds::rep>(left.count(), 60'000)));
    }
    return destroyed_;
}

}  // namespace linux_backend::x11
