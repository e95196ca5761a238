// Keycode remapping through XKB, or the core request without it.
#include "linux/x11/sink/keycode_writer.h"

#include <algorithm>

#include "linux/x11/sink/keyboard_x11.h"

namespace linux_backend::x11 {

KeycodeWriter::KeycodeWriter(const X11State& x, const std::vector<uint8_t>& spare, bool allow_xkb) : x_(x) {
    if (allow_xkb && xkb_usable(x)) original_ = read_xkb_keys(x, spare.front(), spare.back());
    current_ = original_;
}

std::optional<std::string> KeycodeWriter::set(const std::vector<KeycodeChange>& changes) {
    if (changes.empty()) return std::nullopt;
    if (!current_) {
        for (const KeysymRun& run : keysym_runs(changes)) {
            if (auto e = set_keycode_keysyms(x_, run.first, run.keysyms)) return e;
        }
        return std::nullopt;
    }
    uint8_t lo = 255;
    uint8_t hi = 0;
    for (const auto& [code, keysym] : changes) {
        current_->at(code) = one_level_key(keysym, current_->type0_levels);
        lo = std::min(lo, code);
        hi = std::max(hi, code);
    }
    return write_xkb_keys(x_, *current_, lo, hi);
}

void KeycodeWriter::give_back(const std::vector<uint8_t>& borrowed) {
    if (borrowed.empty()) return;
    if (!current_) {
        std::vector<KeycodeChange> reset;
        for (uint8_t code : borrowed) reset.emplace_back(code, 0);
        for (const KeysymRun& run : keysym_runs(reset)) set_keycode_keysyms(x_, run.first, run.keysyms);
        return;
    }
    const auto [lo, hi] = std::minmax_element(borrowed.begin(), borrowed.end());
    for (uint8_t code : borrowed) current_->at(code) = original_->at(code);
    write_xkb_keys(x_, *current_, *lo, *hi);
}

}  // namespace linux_backend::x11
