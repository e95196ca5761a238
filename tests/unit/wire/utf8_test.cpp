// Trimming Unicode white space from both ends of a text.
#include <gtest/gtest.h>

#include "wire/utf8.h"

namespace wire {
namespace {

TEST(TrimUnicodeWhiteSpace, BothEndsOnly) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"\u3000\u00a0\u2029", ""},
        {"a", "a"},
        {" a b ", "a b"},
        {"\u2003é\u3000😀\u202f", "é\u3000😀"},
        {"😀", "😀"},
        {"\u0085x\u0085", "x"},
        {"\u200bx", "\u200bx"},  // a zero-width space is not white space
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(trim_unicode_white_space(in), out) << in;
}

TEST(EncodeUtf8, EachLengthRoundTripsAndInvalidPointsAreReplaced) {
    for (char32_t c : {U'a', U'\u00e9', U'\u4e2d', U'\U0001F600', U'\U0010FFFF'}) {
        const std::string s = encode_utf8(c);
        size_t i = 0;
        EXPECT_TRUE(is_valid_utf8(s));
        EXPECT_EQ(next_code_point(s, i), c);
        EXPECT_EQ(i, s.size());
    }
    EXPECT_EQ(encode_utf8(0xD800), "\xEF\xBF\xBD");
    EXPECT_EQ(encode_utf8(0x110000), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace wire
