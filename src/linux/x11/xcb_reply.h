// Owning pointers for the replies and errors that libxcb hands out with malloc.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace linux_backend::x11 {

struct MallocDeleter {
    void operator()(void* p) const { std::free(p); }
};

template <class T>
using XcbReply = std::unique_ptr<T, MallocDeleter>;
using XcbError = std::unique_ptr<xcb_generic_error_t, MallocDeleter>;

// Takes the reply of `cookie` (and frees any error): the reply, or null.
template <class T, class Cookie>
XcbReply<T> take_reply(xcb_connection_t* c, Cookie cookie,
                       T* (*reply_fn)(xcb_connection_t*, Cookie, xcb_generic_error_t**)) {
    xcb_generic_error_t* e = nullptr;
    XcbReply<T> reply(reply_fn(c, cookie, &e));
    std::free(e);
    return reply;
}

}  // namespace linux_backend::x11
