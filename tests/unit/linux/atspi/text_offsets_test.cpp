// UTF-16 offsets and budgets.
#include <gtest/gtest.h>

#include "linux/atspi/text_offsets.h"

namespace linux_backend {
namespace {

const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600
const std::string kRepl = "\xEF\xBF\xBD";

TEST(TextOffsets, Truncate) {
    const std::string a_grin = "a" + kGrin;
    struct Case {
        std::string text;
        uint32_t max;
        std::string out;
        bool cut;
    };
    const Case cases[] = {
        {a_grin, 2, "a" + kRepl, true}, {a_grin, 3, a_grin, false}, {a_grin, 0, "", true},
        {"", 0, "", false},             {"héllo", 2, "hé", true},   {kGrin + kGrin, 3, kGrin + kRepl, true},
        {"中文", 4294967295u, "中文", false},
    };
    for (const Case& c : cases) {
        auto [out, cut] = truncate_utf16(c.text, c.max);
        EXPECT_EQ(out, c.out) << c.text << " " << c.max;
        EXPECT_EQ(cut, c.cut) << c.text << " " << c.max;
        if (cut) {
            EXPECT_EQ(utf16_len(out), c.max);
        }
    }
}

TEST(TextOffsets, OffsetsAndCounts) {
    const std::string a_grin = "a" + kGrin;
    const std::pair<uint32_t, std::optional<int32_t>> offsets[] = {
        {0, 0}, {1, 1}, {2, std::nullopt}, {3, 2}, {4, std::nullopt}};
    for (auto [offset, expected] : offsets) EXPECT_EQ(utf16_to_char_offset(a_grin, offset), expected) << offset;
    EXPECT_EQ(utf16_to_char_offset("", 0), 0);
    EXPECT_EQ(utf16_len(""), 0u);
    EXPECT_EQ(utf16_len(kGrin), 2u);
    EXPECT_EQ(utf16_len("héllo " + kGrin), 8u);
    EXPECT_TRUE(counts_utf16_units(2, kGrin));
    EXPECT_FALSE(counts_utf16_units(1, kGrin));
    EXPECT_FALSE(counts_utf16_units(3, "abc"));
}

}  // namespace
}  // namespace linux_backend
