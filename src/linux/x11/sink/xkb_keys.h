// The XKB symbol maps of a keycode range: read with one GetMap and written
// with one SetMap, so that a whole range changes with a single mapping
// notification and every key is sent back exactly as the server gave it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "linux/x11/connection.h"

namespace linux_backend::x11 {

// One key's symbols as XKB keeps them: a key type per group, the group
// count with its out-of-range rule, the width and width × groups keysyms.
struct XkbKeySyms {
    std::array<uint8_t, 4> types{};
    uint8_t group_info = 0;
    uint8_t width = 0;
    std::vector<uint32_t> syms;
    bool operator==(const XkbKeySyms&) const = default;
};

// Keys first, first + 1, … as one GetMap returned them, with what a SetMap
// needs besides: the server's keycode bounds and the level count of key
// type 0, the one-level type that a borrowed key is given.
struct XkbKeyRange {
    uint8_t min_keycode = 8;
    uint8_t max_keycode = 255;
    uint8_t first = 0;
    std::vector<XkbKeySyms> keys;
    uint8_t type0_levels = 1;

    const XkbKeySyms& at(uint8_t keycode) const { return keys.at(keycode - first); }
    XkbKeySyms& at(uint8_t keycode) { return keys.at(keycode - first); }
};

// A key that types `keysym` at every level of key type 0, in one group.
XkbKeySyms one_level_key(uint32_t keysym, uint8_t type0_levels);

// The KeySyms part of a SetMap request: per key its 8-byte map followed by
// its keysyms.
std::vector<uint8_t> key_syms_wire(std::span<const XkbKeySyms> keys);

// The level count of each key type and the key symbol maps in the body of a
// GetMap reply that holds `n_types` types and `n_keys` keys (in the client's
// byte order); nothing when the body is cut short.
struct GetMapBody {
    std::vector<uint8_t> type_levels;
    std::vector<XkbKeySyms> keys;
};
std::optional<GetMapBody> parse_get_map_body(std::span<const uint8_t> body, unsigned n_types, unsigned n_keys);

// Whether this connection may use XKB (the extension is there and accepted
// version 1.0); asked once per connection.
bool xkb_usable(const X11State& x);

// The effective layout group (0 for the first layout) that keys sent through
// XTEST come out in, or nothing without XKB or when it cannot be read. They
// come from the XTEST keyboard, whose state is its own: Xwayland locks the
// compositor's layout on its Wayland keyboard and the core keyboard only.
std::optional<uint8_t> xkb_group(const X11State& x);

// The symbol maps of keys [first, last] of the core keyboard, or nothing
// when the server does not give them.
std::optional<XkbKeyRange> read_xkb_keys(const X11State& x, uint8_t first, uint8_t last);

// Writes keys [first, last] of `range` to the core keyboard (and the devices
// attached to it) in one SetMap, without recomputing any key's actions; the
// server's error text on failure.
std::optional<std::string> write_xkb_keys(const X11State& x, const XkbKeyRange& range, uint8_t first,
                                          uint8_t last);

}  // namespace linux_backend::x11
