// Keycode remapping through XKB, or the core request without it.
#include "linux/x11/sink/keycode_writer.h"

#include <algorithm>

#include "linux/backend_texts.h"

namespace linux_backend::x11 {

std::optional<std::string> set_keycode_keysyms(const X11State& x, uint8_t first, std::span<const uint32_t> keysyms) {
    xcb_connection_t* c = x.connection.get();
    std::vector<xcb_keysym_t> rows;
    rows.reserve(2 * keysyms.size());
    for (uint32_t keysym : keysyms) rows.insert(rows.end(), {keysym, keysym});
    xcb_change_keyboard_mapping(c, static_cast<uint8_t>(keysyms.size()), first, 2, rows.data());
    if (xcb_flush(c) <= 0 || xcb_connection_has_error(c) != 0) return std::string(texts::kConnectionLost);
    return std::nullopt;
}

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
