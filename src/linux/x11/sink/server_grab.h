// A server grab for the span of a scope: other clients wait, so that what
// was read under it (a key's symbols, the keyboard focus) still holds for
// the requests sent under it. Held for a few round trips at most.
#pragma once

#include <xcb/xcb.h>

namespace linux_backend::x11 {

class ServerGrab {
public:
    explicit ServerGrab(xcb_connection_t* c) : c_(c) { xcb_grab_server(c_); }
    ~ServerGrab() {
        xcb_ungrab_server(c_);
        xcb_flush(c_);
    }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

private:
    xcb_connection_t* c_;
};

}  // namespace linux_backend::x11
