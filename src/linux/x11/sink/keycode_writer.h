// Puts keysyms on borrowed keycodes and gives the keycodes back. Every
// mapping change makes each client reload its keymap, so XKB changes a whole
// chunk's keycodes in one request, the keys between them sent back as they
// are; the core request, which would recompute the XKB types and groups of
// any key it touches, serves only a server without XKB, and only ever for the
// borrowed keycodes themselves.
//
// Another client may change the keyboard mapping meanwhile (a layout switch,
// which desktops do on focus changes). So every write reads the keys it
// touches first, under a server grab that keeps other clients out between
// the read and the write: a key is written back only as it is now, a
// keycode is given back only while it still carries what was put on it, and
// a borrowed or spare keycode that changed under us stops the writer so that
// the typing can be planned again.
#pragma once

#include <cstdint>
#include <map>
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
    enum class Status {
        Written,
        // Another client changed a keycode this writer holds, or one it was
        // to take; nothing was written.
        KeymapChanged,
        Failed,
    };

    // `allow_xkb` false keeps to the core request (for tests).
    explicit KeycodeWriter(const X11State& x, bool allow_xkb = true);

    // Gives the keycodes their keysyms: one XKB request, or one core request
    // per run of adjacent keycodes. A keycode not held yet must have no
    // symbol, and every held one must still carry what was put on it (also
    // when there is nothing to change).
    Status set(const std::vector<KeycodeChange>& changes);

    // The keycodes that may be borrowed now: those without any symbol, and
    // those this writer holds; ascending. Empty when the mapping cannot be
    // read.
    std::vector<uint8_t> spare_now() const;

    // Gives back, as they were before, the keycodes that still carry what
    // this writer put on them; best effort, in one request.
    void give_back();

    bool uses_xkb() const { return xkb_; }

private:
    Status set_xkb(const std::vector<KeycodeChange>& changes);
    Status set_core(const std::vector<KeycodeChange>& changes);
    void give_back_xkb();
    void give_back_core();

    // A keycode this writer put a keysym on.
    struct Held {
        uint32_t keysym = 0;
        XkbKeySyms before;   // through XKB: the key before the first write
        XkbKeySyms written;  // through XKB: the key as written
    };

    const X11State& x_;
    bool xkb_ = false;
    std::map<uint8_t, Held> held_;
};

}  // namespace linux_backend::x11
