// The Composite and DAMAGE check of window capture.
#include "linux/x11/capture/capture_support.h"

#include <xcb/composite.h>
#include <xcb/damage.h>

#include "linux/backend_texts.h"
#include "linux/x11/xcb_reply.h"

namespace linux_backend::x11 {
namespace {

// The failure text of a version exchange, or nothing when it succeeded.
template <class Reply, class Cookie>
std::optional<std::string> exchange_failure(xcb_connection_t* c, bool sent, Cookie cookie,
                                            Reply* (*reply_fn)(xcb_connection_t*, Cookie,
                                                               xcb_generic_error_t**)) {
    if (!sent) return std::string(texts::kExtensionAbsent);
    xcb_generic_error_t* e = nullptr;
    XcbReply<Reply> reply(reply_fn(c, cookie, &e));
    XcbError error(e);
    if (!reply) return x_error_text(error.get());
    return std::nullopt;
}

}  // namespace

bool extension_present(xcb_connection_t* c, xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
    return data != nullptr && data->present;
}

std::optional<std::string> query_capture_extensions(xcb_connection_t* c) {
    // Both exchanges go out before either reply is read. DAMAGE also needs
    // its version exchange before any other of its requests.
    const bool composite = extension_present(c, &xcb_composite_id);
    const bool damage = extension_present(c, &xcb_damage_id);
    xcb_composite_query_version_cookie_t composite_cookie{};
    xcb_damage_query_version_cookie_t damage_cookie{};
    if (composite) composite_cookie = xcb_composite_query_version(c, 0, 4);
    if (damage) damage_cookie = xcb_damage_query_version(c, 1, 1);
    auto composite_failure =
        exchange_failure(c, composite, composite_cookie, &xcb_composite_query_version_reply);
    auto damage_failure = exchange_failure(c, damage, damage_cookie, &xcb_damage_query_version_reply);
    if (composite_failure) return texts::no_composite(*composite_failure);
    if (damage_failure) return texts::no_damage(*damage_failure);
    return std::nullopt;
}

std::optional<std::string> check_capture_support(X11State& x) {
    if (!x.capture_support_known) {
        x.capture_support_error = query_capture_extensions(x.connection.get());
        x.capture_support_known = true;
    }
    return x.capture_support_error;
}

}  // namespace linux_backend::x11
