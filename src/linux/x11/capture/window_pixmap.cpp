// Redirecting a window, waiting for its repaint and naming its pixmap.
#include "linux/x11/capture/window_pixmap.h"

#include <xcb/composite.h>
#include <xcb/damage.h>

#include <cstdlib>
#include <vector>

#include "linux/x11/capture/capture_support.h"
#include "linux/backend_texts.h"
#include "linux/x11/capture/damage_wait.h"
#include "linux/x11/capture/hidden_rects.h"
#include "linux/x11/xcb_reply.h"

namespace linux_backend::x11 {
namespace {

constexpr uint8_t kBadMatch = 8;

std::string connection_text(xcb_connection_t* c) {
    return "X 连接出错 " + std::to_string(xcb_connection_has_error(c));
}

// A fresh resource id, or the failure text.
wire::Result<uint32_t> new_resource_id(xcb_connection_t* c) {
    const uint32_t id = xcb_generate_id(c);
    if (id == UINT32_MAX) return wire::err(texts::resource_id_failed(connection_text(c)));
    return id;
}

// The error of a checked request, with a broken connection counted as one.
struct CheckedOutcome {
    bool ok = false;
    XcbError error;  // null when the connection broke
};

CheckedOutcome check(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    XcbError e(xcb_request_check(c, cookie));
    if (!e && xcb_connection_has_error(c) == 0) return {true, nullptr};
    return {false, std::move(e)};
}

// Destroys the DAMAGE object it holds when it goes.
class ScopedDamage {
public:
    ScopedDamage(xcb_connection_t* c, xcb_damage_damage_t id) : c_(c), id_(id) {}
    ~ScopedDamage() {
        xcb_damage_destroy(c_, id_);
        xcb_flush(c_);
    }
    ScopedDamage(const ScopedDamage&) = delete;
    ScopedDamage& operator=(const ScopedDamage&) = delete;
    xcb_damage_damage_t id() const { return id_; }

private:
    xcb_connection_t* c_;
    xcb_damage_damage_t id_;
};

}  // namespace

void unredirect_window(xcb_connection_t* c, xcb_window_t window) {
    xcb_composite_unredirect_window(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(c);
}

void sync_connection(xcb_connection_t* c) {
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

wire::Result<std::optional<xcb_pixmap_t>> name_window_pixmap(xcb_connection_t* c,
                                                             xcb_window_t window) {
    // Callers check the extensions first; this keeps the connection alive
    // even if one did not.
    if (!extension_present(c, &xcb_composite_id)) {
        return wire::err(texts::no_composite(texts::kExtensionAbsent));
    }
    auto id = new_resource_id(c);
    if (!id) return wire::err(std::move(id).error());
    const xcb_void_cookie_t cookie = xcb_composite_name_window_pixmap_checked(c, window, *id);
    if (xcb_connection_has_error(c) != 0) return wire::err(texts::capture_failed(connection_text(c)));
    CheckedOutcome outcome = check(c, cookie);
    if (outcome.ok) return std::optional<xcb_pixmap_t>(*id);
    if (outcome.error && outcome.error->error_code == kBadMatch) {
        return std::optional<xcb_pixmap_t>();
    }
    return wire::err(texts::name_pixmap_failed(x_error_text(outcome.error.get())));
}

wire::Result<PreparedPixmap> prepare_window_pixmap(const X11State& x,
                                                   const WindowFrame& frame,
                                                   const wire::ScreenRect& crop,
                                                   uint64_t budget_ms) {
    xcb_connection_t* c = x.connection.get();
    {
        auto named = name_window_pixmap(c, frame.window);
        if (!named) return wire::err(std::move(named).error());
        // Already redirected, by a compositing manager or an earlier capture.
        if (*named) return PreparedPixmap{**named, false};
    }

    const std::vector<wire::ScreenRect> hidden = hidden_rects(x, frame.window, crop);
    std::optional<ScopedDamage> damage;
    if (!hidden.empty()) {
        if (!extension_present(c, &xcb_damage_id)) {
            return wire::err(texts::no_damage(texts::kExtensionAbsent));
        }
        auto id = new_resource_id(c);
        if (!id) return wire::err(std::move(id).error());
        CheckedOutcome created = check(
            c, xcb_damage_create_checked(c, *id, frame.window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES));
        if (!created.ok) return wire::err(texts::damage_create_failed(x_error_text(created.error.get())));
        // Destroyed on every way out from here, a failed redirect included.
        damage.emplace(c, *id);
    }

    CheckedOutcome redirected =
        check(c, xcb_composite_redirect_window_checked(c, frame.window, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
    if (!redirected.ok) return wire::err(texts::redirect_failed(x_error_text(redirected.error.get())));

    if (damage) {
        const int32_t dx = frame.rect.x + static_cast<int32_t>(frame.border);
        const int32_t dy = frame.rect.y + static_cast<int32_t>(frame.border);
        const bool painted =
            wait_for_repaint(c, damage->id(), dx, dy, hidden, backend::deadline_after(budget_ms));
        damage.reset();
        if (!painted) {
            unredirect_window(c, frame.window);
            return wire::err(texts::capture_incomplete(budget_ms));
        }
    }

    auto named = name_window_pixmap(c, frame.window);
    if (named && *named) return PreparedPixmap{**named, true};
    // Nothing to show for the redirection: take it back.
    unredirect_window(c, frame.window);
    if (!named) return wire::err(std::move(named).error());
    return wire::err(std::string(texts::kNoPixmapAfterRedirect));
}

}  // namespace linux_backend::x11
