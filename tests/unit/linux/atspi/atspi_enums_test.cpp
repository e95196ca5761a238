// AT-SPI enumeration decoding.
#include <gtest/gtest.h>

#include "linux/atspi/atspi_enums.h"

namespace linux_backend {
namespace {

template <class T>
std::string error_of(const wire::Result<T>& d) {
    return d ? "" : d.error();
}

TEST(AtspiEnums, Roles) {
    const std::pair<uint32_t, std::string_view> roles[] = {
        {0, "Invalid"}, {23, "Frame"}, {43, "Button"}, {48, "ScrollBar"}, {80, "CHART"}, {129, "PushButtonMenu"}};
    for (auto [number, name] : roles) {
        ASSERT_EQ(error_of(decode_role_index(number)), "");
        Role r = decode_role_index(number).value();
        EXPECT_EQ(kRoleNames[static_cast<size_t>(r)], name);
        EXPECT_EQ(decode_role_name(name).value(), r);
    }
    EXPECT_EQ(error_of(decode_role_index(130)), "invalid value: integer `130`, expected variant index 0 <= i < 130");
    EXPECT_TRUE(error_of(decode_role_name("PushButton")).starts_with("unknown variant `PushButton`, expected one of `Invalid`, "));
    EXPECT_TRUE(error_of(decode_role_name("Chart")).starts_with("unknown variant `Chart`"));
}

TEST(AtspiEnums, InterfaceSets) {
    const std::vector<std::string> text = {"org.a11y.atspi.Accessible", "org.a11y.atspi.Text", "org.a11y.atspi.Text"};
    EXPECT_EQ(decode_interface_set(text).value().bits, (1u << 0) | (1u << 18));
    EXPECT_EQ(decode_interface_set(std::vector<std::string>{"org.a11y.atspi.Value"}).value().bits, 1u << 19);
    EXPECT_EQ(decode_interface_set(std::vector<std::string>{}).value().bits, 0u);
    EXPECT_TRUE(error_of(decode_interface_set(std::vector<std::string>{"org.a11y.atspi.Accessible", "org.a11y.atspi.text"}))
                    .starts_with("unknown variant `org.a11y.atspi.text`, expected one of `org.a11y.atspi.Accessible`, "));
    EXPECT_EQ(error_of(decode_interface_index(20)), "invalid value: integer `20`, expected variant index 0 <= i < 20");
    EXPECT_EQ(decode_interface_index(19).value(), Interface::Value);
}

TEST(AtspiEnums, StateSets) {
    const uint32_t visible[] = {1u << 30, 0};
    EXPECT_EQ(decode_state_set(visible).value().bits, state_bit(State::Visible));
    const uint32_t zero[] = {0, 0};
    EXPECT_EQ(decode_state_set(zero).value().bits, 0u);
    const uint32_t high[] = {0, 4095};
    EXPECT_EQ(decode_state_set(high).value().bits, uint64_t{4095} << 32);
    EXPECT_TRUE(decode_state_set(high).value().has(State::ReadOnly));
    const uint32_t too_high[] = {0, 4096};
    EXPECT_EQ(error_of(decode_state_set(too_high)), "invalid state");
    const uint32_t three[] = {0, 0, 0};
    EXPECT_EQ(error_of(decode_state_set(three)), "invalid length 3, expected array of size 2");
    EXPECT_EQ(encode_coord_type(CoordType::Screen), 0u);
}

}  // namespace
}  // namespace linux_backend
