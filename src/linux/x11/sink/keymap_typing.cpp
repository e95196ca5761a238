// Typing through the keys of an unchangeable keyboard mapping.
#include "linux/x11/sink/keymap_typing.h"

#include <algorithm>

#include "linux/backend_texts.h"
#include "linux/x11/sink/xkb_keys.h"
#include "wire/utf8.h"

namespace linux_backend::x11 {
namespace {

constexpr size_t kChunkChars = 48;
constexpr uint32_t kShiftL = 0xFFE1;

// The keysym in column `col` of keycode row `row`, 0 past the row.
uint32_t keysym_at(const KeymapSnapshot& keymap, size_t row, size_t col) {
    const size_t per = std::max<uint32_t>(keymap.keysyms_per_keycode, 1);
    if (col >= per || row * per + col >= keymap.keysyms.size()) return 0;
    return keymap.keysyms[row * per + col];
}

size_t rows_of(const KeymapSnapshot& keymap) {
    const size_t per = std::max<uint32_t>(keymap.keysyms_per_keycode, 1);
    // Core keycodes end at 255.
    const size_t usable = 256 - size_t{keymap.min_keycode};
    return std::min(keymap.keysyms.size() / per, usable);
}

}  // namespace

std::optional<KeymapKey> keymap_key(const KeymapSnapshot& keymap, uint32_t keysym, uint8_t group) {
    if (keysym == 0 || group >= kCoreGroups) return std::nullopt;
    const size_t rows = rows_of(keymap);
    // A mapping too narrow for a second group has one layout only.
    const size_t per = std::max<uint32_t>(keymap.keysyms_per_keycode, 1);
    const size_t col = 2 * size_t{group} + 1 < per ? 2 * size_t{group} : 0;
    for (size_t row = 0; row < rows; ++row) {
        if (keysym_at(keymap, row, col) == keysym) {
            return KeymapKey{static_cast<uint8_t>(keymap.min_keycode + row), false};
        }
    }
    for (size_t row = 0; row < rows; ++row) {
        const uint32_t first = keysym_at(keymap, row, col);
        const uint32_t second = keysym_at(keymap, row, col + 1);
        const bool implied = second == 0 && first >= 'a' && first <= 'z' && keysym == first - 'a' + 'A';
        if (second == keysym || implied) return KeymapKey{static_cast<uint8_t>(keymap.min_keycode + row), true};
    }
    return std::nullopt;
}

KeymapTyping type_with_keymap(X11InputSink& sink, const std::u32string& chars, const std::vector<uint32_t>& keysyms,
                              size_t from, const TypingChecks& checks) {
    KeymapTyping out;
    const KeymapSnapshot& keymap = sink.keymap();
    const X11State& x = sink.x11();
    // The keys come out in the layout active when they are pressed: plan in
    // that one, and stop if another is switched to meanwhile.
    const std::optional<uint8_t> group = xkb_group(x);
    const uint8_t layout = group.value_or(0);
    if (layout >= kCoreGroups) {
        out.failure = texts::layout_unsupported(layout);
        return out;
    }
    const KeysReachCheck keys_reach = [&]() -> std::optional<std::string> {
        if (auto refusal = checks.keys_reach()) return refusal;
        if (group && xkb_group(x) != group) return std::string(texts::kLayoutSwitched);
        return std::nullopt;
    };
    const std::optional<KeymapKey> shift = keymap_key(keymap, kShiftL, layout);
    std::vector<std::optional<KeymapKey>> keys(chars.size());
    for (size_t i = from; i < chars.size(); ++i) {
        keys[i] = keymap_key(keymap, keysyms[i], layout);
        if (keys[i] && keys[i]->shift && !shift) keys[i].reset();
        if (!keys[i] && out.missing.find(chars[i]) == std::u32string::npos) out.missing.push_back(chars[i]);
    }
    for (size_t begin = from; begin < chars.size(); begin += kChunkChars) {
        const size_t end = std::min(chars.size(), begin + kChunkChars);
        std::vector<XTestRecord> records;
        std::vector<size_t> ends;  // per character typed: the records it needs sent
        for (size_t i = begin; i < end; ++i) {
            if (!keys[i]) continue;
            if (keys[i]->shift) records.push_back({0, kKeyPress, shift->keycode, 0});
            records.push_back({0, kKeyPress, keys[i]->keycode, 0});
            records.push_back({0, kKeyRelease, keys[i]->keycode, 0});
            if (keys[i]->shift) records.push_back({0, kKeyRelease, shift->keycode, 0});
            ends.push_back(records.size());
        }
        if (records.empty()) continue;
        auto checked = send_keys_checked(x, keys_reach, records);
        if (!checked) {
            out.failure = std::move(checked).error();
            break;
        }
        const uint32_t sent = *checked;
        if (sent < records.size() && shift) {
            // A Shift that went down must not stay down.
            const XTestRecord up{0, kKeyRelease, shift->keycode, 0};
            send_fake_input(x, std::span<const XTestRecord>(&up, 1));
        }
        if (!sync_x11(x)) {
            out.failure = std::string(texts::kKeysNotDelivered);
            break;
        }
        out.delivered += static_cast<uint32_t>(std::count_if(ends.begin(), ends.end(), [&](size_t e) { return e <= sent; }));
        if (sent < records.size()) break;
        if ((out.failure = checks.await_wm_ping())) break;
    }
    return out;
}

std::string keymap_missing_text(const std::u32string& missing) {
    std::string named;
    for (char32_t c : missing) named += "「" + wire::encode_utf8(c) + "」";
    return texts::keymap_lacks(named);
}

}  // namespace linux_backend::x11
