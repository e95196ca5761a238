// The repaint wait of window capture.
#include "linux/x11/capture/damage_wait.h"

#include <thread>

#include "backend/rect_cover.h"
#include "linux/x11/xcb_reply.h"

namespace linux_backend::x11 {

RepaintCoverage::RepaintCoverage(std::span<const wire::ScreenRect> hidden) {
    for (const wire::ScreenRect& r : hidden) left_.push_back({r});
}

bool RepaintCoverage::add(const wire::ScreenRect& damaged) {
    for (std::vector<wire::ScreenRect>& pieces : left_) {
        std::vector<wire::ScreenRect> rest;
        for (const wire::ScreenRect& piece : pieces) {
            for (const wire::ScreenRect& r : backend::subtract_rect(piece, damaged)) rest.push_back(r);
        }
        pieces = std::move(rest);
    }
    return complete();
}

bool RepaintCoverage::complete() const {
    for (const auto& pieces : left_) {
        if (!pieces.empty()) return false;
    }
    return true;
}

bool wait_for_repaint(xcb_connection_t* c, xcb_damage_damage_t damage, int32_t dx, int32_t dy,
                      std::span<const wire::ScreenRect> hidden, backend::SteadyTime deadline) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_damage_id);
    if (ext == nullptr || !ext->present) return false;
    const uint8_t notify = static_cast<uint8_t>(ext->first_event + XCB_DAMAGE_NOTIFY);
    RepaintCoverage coverage(hidden);
    for (;;) {
        XcbReply<xcb_generic_event_t> event(xcb_poll_for_event(c));
        if (!event) {
            if (xcb_connection_has_error(c) != 0) return false;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(kDamagePollSleep);
            continue;
        }
        if ((event->response_type & 0x7f) == notify) {
            const auto* n = reinterpret_cast<const xcb_damage_notify_event_t*>(event.get());
            if (n->damage == damage) {
                const wire::ScreenRect area{n->area.x + dx, n->area.y + dy, n->area.width,
                                             n->area.height};
                if (coverage.add(area)) return true;
            }
        }
        // A window that keeps drawing elsewhere must not hold the wait past
        // its budget.
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
}

}  // namespace linux_backend::x11
