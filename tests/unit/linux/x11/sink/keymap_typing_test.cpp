// Finding a character's key in a keyboard mapping that cannot be changed.
#include <gtest/gtest.h>

#include "linux/x11/sink/keymap_typing.h"

namespace linux_backend::x11 {
namespace {

TEST(KeymapTyping, EachCharacterIsItsKeyWithShiftForTheSecondLevel) {
    // Keycodes 8 to 13, two groups of two levels each: only the first group counts.
    const KeymapSnapshot keymap{{'a', 'A', 0, 0,        //  8
                                 '1', '!', 0, 0,        //  9
                                 'b', 0, 0, 0,          // 10: its capital implied
                                 0xFFE1, 0, 0, 0,       // 11: Shift_L
                                 0, 0, 0xE9, 0xC9,      // 12: é only in the second group
                                 '!', 0, 0, 0},         // 13: ! without Shift
                                4, 8};
    struct Case {
        uint32_t keysym;
        std::optional<KeymapKey> key;
    } cases[] = {
        {'a', KeymapKey{8, false}}, {'A', KeymapKey{8, true}},   {'1', KeymapKey{9, false}},
        {'!', KeymapKey{13, false}}, {'B', KeymapKey{10, true}}, {0xFFE1, KeymapKey{11, false}},
        {0xE9, std::nullopt},        {'c', std::nullopt},        {0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keymap_key(keymap, c.keysym), c.key) << std::hex << c.keysym;
    }
}

TEST(KeymapTyping, TheMissingCharactersAreNamed) {
    EXPECT_EQ(keymap_missing_text(U"é中"),
              "text_unsupported: X 服务器不允许更改键盘映射（Xwayland 即如此），当前键盘映射中没有「é」「中」，"
              "这些字符未输入，其余字符已按原有按键输入；可改用 set_value");
}

}  // namespace
}  // namespace linux_backend::x11
