// Object references from reply pairs, bus-name checks and node centres.
#include <gtest/gtest.h>

#include "linux/atspi/atspi_calls.h"
#include "linux/atspi/node_state.h"

namespace linux_backend {
namespace {

TEST(ObjectRefFromReply, FourOutcomes) {
    // The null path names nothing, whatever the bus name.
    for (const char* name : {":1.5", "", "9bad", "org.a11y.atspi.Registry"}) {
        EXPECT_TRUE(std::holds_alternative<NoObject>(object_ref_from_reply(name, "/org/a11y/atspi/null"))) << name;
    }
    auto unique = object_ref_from_reply(":1.5", "/org/a11y/atspi/accessible/3");
    EXPECT_EQ(std::get<ObjectRef>(unique), (ObjectRef{":1.5", "/org/a11y/atspi/accessible/3"}));
    auto known = object_ref_from_reply("org.a11y.atspi.Registry", "/x");
    EXPECT_EQ(std::get<NeedsOwner>(known).name, "org.a11y.atspi.Registry");
    EXPECT_EQ(std::get<NeedsOwner>(known).path, "/x");

    struct Bad {
        std::string name;
        std::string message;
    };
    const Bad bad[] = {
        {"9org.x", "对象引用 (\"9org.x\", /p) 的总线名不合法：元素以数字开头"},
        {"", "对象引用 (\"\", /p) 的总线名不合法：名字为空"},
        {"single", "对象引用 (\"single\", /p) 的总线名不合法：至少需要两个元素"},
        {"a..b", "对象引用 (\"a..b\", /p) 的总线名不合法：含有空的元素"},
        {"a.b\"\n", "对象引用 (\"a.b\\\"\\n\", /p) 的总线名不合法：含有不允许的字符"},
    };
    for (const Bad& b : bad) {
        auto out = object_ref_from_reply(b.name, "/p");
        ASSERT_TRUE(std::holds_alternative<BadRef>(out)) << b.name;
        EXPECT_EQ(std::get<BadRef>(out).message, b.message);
    }
    // Unique names may have elements that start with digits.
    EXPECT_TRUE(std::holds_alternative<ObjectRef>(object_ref_from_reply(":1.42", "/p")));
    EXPECT_FALSE(object_ref_eq(ObjectRef{":1.1", "/p"}, ObjectRef{":1.2", "/p"}));
}

TEST(NodeCenter, IntegerCentreAndOverflow) {
    auto c = node_center(wire::ScreenRect{10, 20, 5, 3});
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, (wire::ScreenPoint{12, 21}));
    EXPECT_EQ(node_center(std::nullopt).error(), "no_bounds: 该控件没有可视位置");
    EXPECT_EQ(node_center(wire::ScreenRect{2147483600, 0, 200, 10}).error(), "no_bounds: 该控件没有可视位置");
    EXPECT_TRUE(node_center(wire::ScreenRect{-2147483647, -5, 2, 2}));
}

TEST(ValidRect, HiddenAndEmptyExtents) {
    EXPECT_FALSE(valid_rect({0, 0, 0, 0}));
    EXPECT_FALSE(valid_rect({INT32_MIN, 5, 10, 10}));
    EXPECT_FALSE(valid_rect({5, INT32_MIN, 10, 10}));
    EXPECT_FALSE(valid_rect({5, 5, 1, 0}));
    EXPECT_TRUE(valid_rect({-5, -5, 1, 1}));
}

}  // namespace
}  // namespace linux_backend
