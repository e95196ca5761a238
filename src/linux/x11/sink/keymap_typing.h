// Typing with the keys the keyboard mapping already holds, for a server
// that refuses to have keycodes remapped (Xwayland takes its keymap from the
// compositor): each character is its key, with Shift for the second level;
// characters on no key are left out and named.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "linux/x11/sink/keyboard_x11.h"
#include "linux/x11/sink/xtest_records.h"

namespace linux_backend::x11 {

// The key that types a keysym, and whether Shift must be held for it.
struct KeymapKey {
    uint8_t keycode = 0;
    bool shift = false;
    bool operator==(const KeymapKey&) const = default;
};

// The core mapping holds the first two layout groups side by side (a key
// with one group repeats it in the second): the layouts a key can be typed
// in from the core mapping.
inline constexpr uint8_t kCoreGroups = 2;

// The first key with `keysym` on its first level in layout `group`, else the
// first with it on its second (a lower-case letter alone on a key implies
// its capital there).
std::optional<KeymapKey> keymap_key(const KeymapSnapshot& keymap, uint32_t keysym, uint8_t group = 0);

struct KeymapTyping {
    uint32_t delivered = 0;               // characters sent whole
    std::optional<std::string> failure;   // what stopped the typing
    std::u32string missing;               // characters on no key, each once, in order
};

// Types `chars` (with their `keysyms`) from `from` on in the layout that is
// active, checking where the keys go before each chunk and that the layout
// is still the one planned for.
KeymapTyping type_with_keymap(X11InputSink& sink, const std::u32string& chars, const std::vector<uint32_t>& keysyms,
                              size_t from, const TypingChecks& checks);

// The reason for characters that no key holds: "text_unsupported: …" naming
// each of them.
std::string keymap_missing_text(const std::u32string& missing);

}  // namespace linux_backend::x11
