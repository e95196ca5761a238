// Keycode remapping through XKB, or the core request without it.
#include "linux/x11/sink/keycode_writer.h"

#include <algorithm>

#include "linux/backend_texts.h"
#include "linux/x11/sink/server_grab.h"
#include "linux/x11/sink/xtest_sink.h"

namespace linux_backend::x11 {
namespace {

bool no_symbol(std::span<const uint32_t> syms) {
    return std::all_of(syms.begin(), syms.end(), [](uint32_t s) { return s == 0; });
}

// The core row of `keycode`, or an empty row beyond the mapping.
std::span<const uint32_t> core_row(const KeymapSnapshot& k, uint8_t keycode) {
    if (keycode < k.min_keycode) return {};
    const size_t per = std::max<uint32_t>(k.keysyms_per_keycode, 1);
    const size_t first = static_cast<size_t>(keycode - k.min_keycode) * per;
    if (first >= k.keysyms.size()) return {};
    return std::span(k.keysyms).subspan(first, std::min(per, k.keysyms.size() - first));
}

// Whether a core row carries `keysym` as the core request put it there (the
// server may repeat it in further columns).
bool core_row_holds(std::span<const uint32_t> row, uint32_t keysym) {
    return !row.empty() && row[0] == keysym &&
           std::all_of(row.begin(), row.end(), [&](uint32_t s) { return s == 0 || s == keysym; });
}

// The keycodes [lo, hi] that the changes and the held keys span.
template <class Held>
std::pair<uint8_t, uint8_t> span_of(const std::vector<KeycodeChange>& changes, const std::map<uint8_t, Held>& held) {
    uint8_t lo = 255;
    uint8_t hi = 0;
    for (const auto& [code, keysym] : changes) lo = std::min(lo, code), hi = std::max(hi, code);
    if (!held.empty()) lo = std::min(lo, held.begin()->first), hi = std::max(hi, held.rbegin()->first);
    return {lo, hi};
}

void write_core_runs(const X11State& x, const std::vector<KeycodeChange>& changes) {
    for (const KeysymRun& run : keysym_runs(changes)) set_keycode_keysyms(x, run.first, run.keysyms);
}

}  // namespace

std::optional<std::string> set_keycode_keysyms(const X11State& x, uint8_t first, std::span<const uint32_t> keysyms) {
    xcb_connection_t* c = x.connection.get();
    std::vector<xcb_keysym_t> rows;
    rows.reserve(2 * keysyms.size());
    for (uint32_t keysym : keysyms) rows.insert(rows.end(), {keysym, keysym});
    xcb_change_keyboard_mapping(c, static_cast<uint8_t>(keysyms.size()), first, 2, rows.data());
    if (xcb_flush(c) <= 0 || xcb_connection_has_error(c) != 0) return std::string(texts::kConnectionLost);
    return std::nullopt;
}

KeycodeWriter::KeycodeWriter(const X11State& x, bool allow_xkb) : x_(x), xkb_(allow_xkb && xkb_usable(x)) {}

KeycodeWriter::Status KeycodeWriter::set(const std::vector<KeycodeChange>& changes) {
    // Without changes the held keys are still checked: the chunk types on them.
    if (changes.empty() && held_.empty()) return Status::Written;
    return xkb_ ? set_xkb(changes) : set_core(changes);
}

KeycodeWriter::Status KeycodeWriter::set_xkb(const std::vector<KeycodeChange>& changes) {
    ServerGrab grab(x_.connection.get());
    const auto [lo, hi] = span_of(changes, held_);
    std::optional<XkbKeyRange> keys = read_xkb_keys(x_, lo, hi);
    if (!keys) return Status::Failed;
    // A held key that no longer carries what was written is no longer ours
    // to give back: the mapping changed under it.
    const size_t held_before = held_.size();
    std::erase_if(held_, [&](const auto& h) { return keys->at(h.first) != h.second.written; });
    bool changed = held_.size() != held_before;
    for (const auto& [code, keysym] : changes) {
        changed = changed || (held_.count(code) == 0 && !no_symbol(keys->at(code).syms));
    }
    if (changed) return Status::KeymapChanged;
    if (changes.empty()) return Status::Written;

    const std::map<uint8_t, Held> held_then = held_;
    uint8_t first = 255;
    uint8_t last = 0;
    for (const auto& [code, keysym] : changes) {
        const XkbKeySyms key = one_level_key(keysym, keys->type0_levels);
        auto [it, fresh] = held_.try_emplace(code, Held{keysym, keys->at(code), key});
        if (!fresh) it->second = Held{keysym, it->second.before, key};
        keys->at(code) = key;
        first = std::min(first, code);
        last = std::max(last, code);
    }
    if (write_xkb_keys(x_, *keys, first, last)) {
        held_ = held_then;
        return Status::Failed;
    }
    return Status::Written;
}

KeycodeWriter::Status KeycodeWriter::set_core(const std::vector<KeycodeChange>& changes) {
    ServerGrab grab(x_.connection.get());
    auto keymap = read_keymap(x_);
    if (!keymap) return Status::Failed;
    const size_t held_before = held_.size();
    std::erase_if(held_, [&](const auto& h) { return !core_row_holds(core_row(*keymap, h.first), h.second.keysym); });
    bool changed = held_.size() != held_before;
    for (const auto& [code, keysym] : changes) {
        changed = changed || (held_.count(code) == 0 && !no_symbol(core_row(*keymap, code)));
    }
    if (changed) return Status::KeymapChanged;
    for (const KeysymRun& run : keysym_runs(changes)) {
        if (set_keycode_keysyms(x_, run.first, run.keysyms)) return Status::Failed;
        for (size_t i = 0; i < run.keysyms.size(); ++i) {
            held_[static_cast<uint8_t>(run.first + i)].keysym = run.keysyms[i];
        }
    }
    return Status::Written;
}

std::vector<uint8_t> KeycodeWriter::spare_now() const {
    std::vector<uint8_t> spare;
    if (xkb_) {
        const xcb_setup_t* setup = xcb_get_setup(x_.connection.get());
        std::optional<XkbKeyRange> keys = read_xkb_keys(x_, setup->min_keycode, setup->max_keycode);
        if (!keys) return {};
        for (unsigned code = setup->min_keycode; code <= setup->max_keycode; ++code) {
            const auto k = static_cast<uint8_t>(code);
            if (no_symbol(keys->at(k).syms) || held_.count(k) != 0) spare.push_back(k);
        }
        return spare;
    }
    auto keymap = read_keymap(x_);
    if (!keymap) return {};
    for (unsigned code = keymap->min_keycode; code <= 255; ++code) {
        const auto k = static_cast<uint8_t>(code);
        const std::span<const uint32_t> row = core_row(*keymap, k);
        if (row.empty()) break;
        if (no_symbol(row) || held_.count(k) != 0) spare.push_back(k);
    }
    return spare;
}

void KeycodeWriter::give_back() {
    if (held_.empty()) return;
    if (xkb_) {
        give_back_xkb();
    } else {
        give_back_core();
    }
    held_.clear();
}

void KeycodeWriter::give_back_xkb() {
    ServerGrab grab(x_.connection.get());
    const auto [lo, hi] = span_of({}, held_);
    std::optional<XkbKeyRange> keys = read_xkb_keys(x_, lo, hi);
    if (!keys) return;
    uint8_t first = 255;
    uint8_t last = 0;
    for (const auto& [code, held] : held_) {
        if (keys->at(code) != held.written) continue;
        keys->at(code) = held.before;
        first = std::min(first, code);
        last = std::max(last, code);
    }
    if (first <= last) write_xkb_keys(x_, *keys, first, last);
}

void KeycodeWriter::give_back_core() {
    ServerGrab grab(x_.connection.get());
    auto keymap = read_keymap(x_);
    if (!keymap) return;
    std::vector<KeycodeChange> reset;
    for (const auto& [code, held] : held_) {
        if (core_row_holds(core_row(*keymap, code), held.keysym)) reset.emplace_back(code, 0);
    }
    write_core_runs(x_, reset);
}

}  // namespace linux_backend::x11
