// Lower-casing and the "appears" match rule of wait conditions.
#include <gtest/gtest.h>

#include "linux/ops/wait_probe.h"

namespace linux_backend {
namespace {

TEST(LowerCase, FullUnicodeMapping) {
    const std::pair<std::string, std::string> cases[] = {
        {"Save AS", "save as"},
        {"ÉCLAIR", "éclair"},
        {"ΣΟΦΊΑ", "σοφία"},
        {"İ", "i\xcc\x87"},       // one character becomes two
        {"😀 ABC", "😀 abc"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(lower_case(in), out) << in;
    }
}

TEST(NodeMatches, RoleExactNameContainsLowerCased) {
    wire::NodeEntry node;
    node.role = "button";
    node.name = "Open File";
    node.automation_id = "open-BTN";
    node.value = "Ünïcode";
    struct Case {
        std::optional<std::string> role;
        std::optional<std::string> needle;  // already lower-cased, as the caller gives it
        bool matches;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, true},
        {"button", std::nullopt, true},
        {"Button", std::nullopt, false},
        {std::nullopt, "open f", true},
        {std::nullopt, "btn", true},       // automation id
        {std::nullopt, "ünï", true},       // value
        {std::nullopt, "", true},
        {std::nullopt, "close", false},
        {"button", "file", true},
        {"edit", "file", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(node_matches(node, c.role, c.needle), c.matches)
            << c.role.value_or("-") << " / " << c.needle.value_or("-");
    }
    node.value.reset();
    EXPECT_FALSE(node_matches(node, std::nullopt, std::string("ünï")));
}

}  // namespace
}  // namespace linux_backend
