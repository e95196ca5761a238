// Puts keysyms on borrowed keycodes and gives the keycodes back. Every
// mapping change makes each client reload its keymap, so XKB changes a whole
// chunk's keycodes in one request, the keys between them sent back as they
// were; the core request, which would recompute the XKB types and groups of
// any key it touches, serves only a server without XKB, and only ever for the
// borrowed keycodes themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "linux/x11/connection.h"
#include "linux/x11/sink/borrowed_keys.h"
#include "linux/x11/sink/xkb_keys.h"

namespace linux_backend::x11 {

// Gives keycodes first, first + 1, … the keysyms (0: no symbol) in one core
// ChangeKeyboardMapping request; the connection's error text on failure.
std::optional<std::string> set_keycode_keysyms(const X11State& x, uint8_t first, std::span<const uint32_t> keysyms);

class KeycodeWriter {
public:
    // `spare`: the keycodes that may be borrowed, ascending, not empty.
    // `allow_xkb` false keeps to the core request (for tests).
    KeycodeWriter(const X11State& x, const std::vector<uint8_t>& spare, bool allow_xkb = true);

    // Gives the keycodes their keysyms: one XKB request, or one core request
    // per run of adjacent keycodes. The failure text.
    std::optional<std::string> set(const std::vector<KeycodeChange>& changes);

    // Gives the keycodes back as they were before the first `set`, whatever
    // failed; best effort.
    void give_back(const std::vector<uint8_t>& borrowed);

    bool uses_xkb() const { return original_.has_value(); }

private:
    const X11State& x_;
    std::optional<XkbKeyRange> original_;  // as the server gave the spare range
    std::optional<XkbKeyRange> current_;   // as it is now
};

}  // namespace linux_backend::x11
