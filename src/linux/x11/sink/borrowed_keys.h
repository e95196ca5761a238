// Which keysyms the borrowed keycodes carry while one text is typed. Every
// keyboard-mapping change makes each client of the server reload its keymap
// (a window manager can fall seconds behind), so a keysym already on a
// keycode stays there for the whole text, and a keycode is taken over only
// when every spare one is in use: the one whose keysym is needed again last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace linux_backend::x11 {

// A keycode and the keysym it must carry from now on.
using KeycodeChange = std::pair<uint8_t, uint32_t>;

class BorrowedKeys {
public:
    // `spare`: the keycodes that may be borrowed, ascending; `text`: one
    // keysym per character of the whole text.
    BorrowedKeys(std::vector<uint8_t> spare, std::vector<uint32_t> text);

    // Puts the keysyms of characters [begin, end) on keycodes, which holds at
    // most as many distinct keysyms as there are spare keycodes. Returns the
    // keycodes whose keysym must change, ascending.
    std::vector<KeycodeChange> place(size_t begin, size_t end);

    // The keycode of character i of the text placed last.
    uint8_t keycode_at(size_t i) const { return on_key_.at(text_[i]); }

private:
    uint8_t take_over(size_t begin, size_t end);

    std::vector<uint8_t> spare_;
    std::vector<uint32_t> text_;
    std::vector<size_t> next_;  // next index with the same keysym, or text size
    size_t unused_ = 0;         // spare_[unused_..] were never given a keysym
    std::unordered_map<uint32_t, uint8_t> on_key_;
    std::unordered_map<uint8_t, uint32_t> holds_;
    std::unordered_map<uint32_t, size_t> last_seen_;  // index of the last placed use
};

// One ChangeKeyboardMapping request: keysyms for keycodes first, first + 1, …
struct KeysymRun {
    uint8_t first = 0;
    std::vector<uint32_t> keysyms;
};

// Consecutive keycodes of `changes` (ascending) share one run.
std::vector<KeysymRun> keysym_runs(const std::vector<KeycodeChange>& changes);

}  // namespace linux_backend::x11
