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

}  // namespace
}  // namespace wire
