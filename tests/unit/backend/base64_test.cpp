#include "backend/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace backend {
namespace {

std::string encode(std::string_view s) {
    return base64_encode({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

TEST(Base64Encode, KnownTexts) {
    struct Case {
        std::string_view in, want;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string_view("\x00", 1), "AA=="},
        {"\xff\xff", "//8="},
        {"\xfb\xef\xbe", "++++"},
        {"\x89PNG\r\n\x1a\n", "iVBORw0KGgo="},
    };
    for (const Case& c : cases) EXPECT_EQ(encode(c.in), c.want) << c.want;
}

TEST(Base64Encode, EveryByteValueRoundTrips) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 256 * 3 + 2; ++i) bytes.push_back(static_cast<uint8_t>(i * 7 + 3));
    std::string text = base64_encode(bytes);
    ASSERT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
    const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> back;
    uint32_t acc = 0;
    int bits = 0;
    for (char ch : text) {
        if (ch == '=') break;
        size_t v = alphabet.find(ch);
        ASSERT_NE(v, std::string::npos) << ch;
        acc = acc << 6 | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            back.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    EXPECT_EQ(back, bytes);
}

}  // namespace
}  // namespace backend
