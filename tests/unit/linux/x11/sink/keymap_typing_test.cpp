// Finding a character's key in a keyboard mapping that cannot be changed.
#include <gtest/gtest.h>

#include "linux/x11/sink/keymap_typing.h"

namespace linux_backend::x11 {
namespace {

TEST(KeymapTyping, EachCharacterIsItsKeyInTheActiveLayoutWithShiftForTheSecondLevel) {
    // Keycodes 8 to 14, two groups of two levels each (us, then de).
    const KeymapSnapshot keymap{{'a', 'A', 'a', 'A',    //  8
                                 '1', '!', '1', '!',    //  9
                                 'b', 0, 'b', 0,        // 10: its capital implied
                                 0xFFE1, 0, 0xFFE1, 0,  // 11: Shift_L
                                 0, 0, 0xE9, 0xC9,      // 12: é only in the second group
                                 '!', 0, 0, 0,          // 13: ! without Shift, first group only
                                 'y', 'Y', 'z', 'Z'},   // 14: y in one layout, z in the other
                                4, 8};
    struct Case {
        uint8_t group;
        uint32_t keysym;
        std::optional<KeymapKey> key;
    } cases[] = {
        {0, 'a', KeymapKey{8, false}},  {0, 'A', KeymapKey{8, true}},    {0, '1', KeymapKey{9, false}},
        {0, '!', KeymapKey{13, false}}, {0, 'B', KeymapKey{10, true}},   {0, 0xFFE1, KeymapKey{11, false}},
        {0, 0xE9, std::nullopt},        {0, 'c', std::nullopt},          {0, 0, std::nullopt},
        {0, 'y', KeymapKey{14, false}}, {0, 'z', std::nullopt},
        // The second layout: its own symbols, never the first one's.
        {1, 'z', KeymapKey{14, false}}, {1, 'Z', KeymapKey{14, true}},   {1, 'y', std::nullopt},
        {1, 0xE9, KeymapKey{12, false}}, {1, 0xC9, KeymapKey{12, true}}, {1, '!', KeymapKey{9, true}},
        {1, 0xFFE1, KeymapKey{11, false}},
        // A third layout is not in the core mapping.
        {2, 'a', std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keymap_key(keymap, c.keysym, c.group), c.key) << int{c.group} << " " << std::hex << c.keysym;
    }
    // A mapping of one group: every layout index names that group.
    const KeymapSnapshot narrow{{'a', 'A', 'q', 'Q'}, 2, 8};
    EXPECT_EQ(keymap_key(narrow, 'Q', 1), (KeymapKey{9, true}));
}

TEST(KeymapTyping, TheMissingCharactersAreNamed) {
    EXPECT_EQ(keymap_missing_text(U"é中"),
              "text_unsupported: X 服务器不允许更改键盘映射（Xwayland 即如此），当前键盘映射中没有「é」「中」，"
              "这些字符未输入，其余字符已按原有按键输入；可改用 set_value");
}

}  // namespace
}  // namespace linux_backend::x11
