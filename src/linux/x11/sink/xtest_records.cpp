// XTEST records of input steps.
#include "linux/x11/sink/xtest_records.h"

#include <algorithm>
#include <limits>

#include "backend/key_names.h"

namespace linux_backend::x11 {
namespace {

int16_t clamp16(int32_t v) {
    return static_cast<int16_t>(
        std::clamp<int32_t>(v, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
}

// X button numbers of the button codes left, right, middle.
constexpr uint8_t kXButton[3] = {1, 3, 2};

}  // namespace

std::optional<uint8_t> keysym_to_keycode(const KeymapSnapshot& keymap, uint32_t keysym) {
    const size_t per = std::max<uint32_t>(keymap.keysyms_per_keycode, 1);
    for (size_t row = 0; row * per < keymap.keysyms.size(); ++row) {
        if (keymap.keysyms[row * per] != keysym) continue;
        const size_t code = keymap.min_keycode + row;
        if (row >= 256 || code > 255) return std::nullopt;
        return static_cast<uint8_t>(code);
    }
    return std::nullopt;
}

std::optional<StepRecords> step_records(const KeymapSnapshot& keymap, const backend::InputStep& step) {
    namespace s = backend::step;
    StepRecords out;
    std::vector<XTestRecord>& records = out.pattern;
    if (auto* m = std::get_if<s::Motion>(&step)) {
        records.push_back({clamp16(m->x), kMotionNotify, 0, clamp16(m->y)});
    } else if (auto* b = std::get_if<s::Button>(&step)) {
        if (b->button > 2) return std::nullopt;
        records.push_back({0, b->pressed ? kButtonPress : kButtonRelease, kXButton[b->button], 0});
    } else if (auto* w = std::get_if<s::Wheel>(&step)) {
        const uint8_t button = w->horizontal ? (w->amount > 0 ? 7 : 6) : (w->amount > 0 ? 4 : 5);
        // 64 bits: the magnitude of the most negative amount does not fit in 32.
        out.repeat = static_cast<uint64_t>(w->amount < 0 ? -int64_t{w->amount} : int64_t{w->amount});
        if (out.repeat != 0) {
            records.push_back({0, kButtonPress, button, 0});
            records.push_back({0, kButtonRelease, button, 0});
        }
    } else {
        const auto& k = std::get<s::Key>(step);
        auto keysym = backend::key_name_to_keysym(k.name);
        if (!keysym) return std::nullopt;
        auto keycode = keysym_to_keycode(keymap, *keysym);
        if (!keycode) return std::nullopt;
        records.push_back({0, k.pressed ? kKeyPress : kKeyRelease, *keycode, 0});
    }
    return out;
}

std::optional<std::vector<XTestRecord>> xtest_records(const KeymapSnapshot& keymap, const backend::InputStep& step) {
    auto planned = step_records(keymap, step);
    if (!planned) return std::nullopt;
    std::vector<XTestRecord> records;
    for (uint64_t i = 0; i < planned->repeat; ++i) {
        records.insert(records.end(), planned->pattern.begin(), planned->pattern.end());
    }
    return records;
}

uint16_t pressed_button_mask(const KeymapSnapshot& keymap, const std::vector<backend::InputStep>& steps) {
    uint16_t mask = 0;
    for (const backend::InputStep& step : steps) {
        auto planned = step_records(keymap, step);
        if (!planned) continue;
        for (const XTestRecord& r : planned->pattern) {
            if (r.type == kButtonPress && r.detail >= 1 && r.detail <= 5) {
                mask = static_cast<uint16_t>(mask | (0x80u << r.detail));
            }
        }
    }
    return mask;
}

}  // namespace linux_backend::x11
