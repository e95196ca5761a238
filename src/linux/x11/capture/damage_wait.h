// Waiting through DAMAGE until a redirected window has painted the parts of
// it that were hidden, polling the connection without ever blocking on it.
#pragma once

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <span>
#include <vector>

#include "backend/deadline.h"
#include "wire/screen_rect.h"

namespace linux_backend::x11 {

// Sleep between polls of the connection when no event is waiting.
inline constexpr auto kDamagePollSleep = std::chrono::milliseconds(4);

// Which parts of a set of rectangles no damage has covered yet. Each damage
// area is subtracted from what is left, so the cost stays with the pieces
// still uncovered however many areas arrive.
class RepaintCoverage {
public:
    explicit RepaintCoverage(std::span<const wire::ScreenRect> hidden);

    // Adds one damaged area; true once every rectangle is covered.
    bool add(const wire::ScreenRect& damaged);
    bool complete() const;

private:
    std::vector<std::vector<wire::ScreenRect>> left_;
};

// Reads events until the DamageNotify events of `damage`, each moved by
// (dx, dy) into root coordinates, cover every rectangle of `hidden`: true; or
// until `deadline` passes or the connection fails: false. Other events are
// dropped.
bool wait_for_repaint(xcb_connection_t* c, xcb_damage_damage_t damage, int32_t dx, int32_t dy,
                      std::span<const wire::ScreenRect> hidden, backend::SteadyTime deadline);

}  // namespace linux_backend::x11
