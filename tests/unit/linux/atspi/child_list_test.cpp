// Child lists taken as a walk reaches them, against a private bus and the
// fixture service's trees of 300 children and of 2,000 slow ones.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <utility>

#include "linux/atspi/child_list.h"
#include "support/test_processes.h"

namespace linux_backend {
namespace {

using test_support::FixtureService;
using test_support::PrivateBus;

constexpr std::string_view kFixture = "org.example.Fixture";

class ChildListTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = test_support::start_private_bus();
        app_ = test_support::start_fixture_service(bus_.address, {"--fanout", "300", "--depth", "1"});
        auto c = BusConnection::open_address(bus_.address, 5000);
        ASSERT_TRUE(c) << c.error().description();
        conn_ = *c;
    }

    uint32_t calls(std::string_view member) {
        auto n = conn_->call<uint32_t>(MethodCall{app_.unique_name, "/fixture", kFixture, "Calls"}, std::string(member));
        return n ? *n : 9999;
    }

    ObjectRef tree() const { return ObjectRef{app_.unique_name, "/tree"}; }

    PrivateBus bus_;
    FixtureService app_;
    BusConnection::Ptr conn_;
};

TEST_F(ChildListTest, ALongListIsAskedOnlyAsFarAsTheWalkCanUseIt) {
    ChildList list(conn_, tree(), 300);
    // A walk that can take 30 more nodes: one child per node.
    for (size_t i = 0; i < 30; ++i) {
        auto reached = list.reach(i, 30 - i);
        ASSERT_TRUE(reached && *reached) << i;
        ChildItem item = list.take(i);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->path, "/tree/" + std::to_string(i));
    }
    EXPECT_TRUE(list.may_have(30));
    EXPECT_EQ(list.length(), 300u);
    EXPECT_LE(calls("GetChildAtIndex"), 30u);
    EXPECT_EQ(calls("GetChildren"), 0u);
}

TEST_F(ChildListTest, AListTheWalkWillUseIsAskedWholeWithItsExtrasAfterIt) {
    ChildList list(conn_, tree(), 300);
    list.append_after({ObjectRef{":1.99", "/popup"}});
    for (size_t i = 0; i < 301; ++i) {
        auto reached = list.reach(i, 100000);
        ASSERT_TRUE(reached && *reached) << i;
        ChildItem item = list.take(i);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->path, i < 300 ? "/tree/" + std::to_string(i) : "/popup");
    }
    auto past = list.reach(301, 100000);
    ASSERT_TRUE(past);
    EXPECT_FALSE(*past);
    EXPECT_FALSE(list.may_have(301));
    EXPECT_EQ(calls("GetChildren"), 1u);
    EXPECT_EQ(calls("GetChildAtIndex"), 0u);
}

TEST_F(ChildListTest, AListThatCannotBeReadFailsAsItsCallsDo) {
    // An object that is not there, and an application busy past the time-out.
    ChildList gone(conn_, ObjectRef{app_.unique_name, "/tree/nothing"}, 300);
    auto failed = gone.reach(0, 5);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is_gone());
    EXPECT_EQ(provider_error_text(failed.error()).rfind("ref_stale: 读取子节点失败：", 0), 0u)
        << provider_error_text(failed.error());

    conn_->set_call_timeout_ms(300);
    PendingCall busy = conn_->send(MethodCall{app_.unique_name, "/fixture", kFixture, "Sleep"}, uint32_t{700});
    ChildList slow(conn_, tree(), 300);
    auto timed_out = slow.reach(0, 5);
    ASSERT_FALSE(timed_out);
    EXPECT_TRUE(timed_out.error().is_timeout()) << provider_error_text(timed_out.error());
}

TEST(ChildListRoundsTest, AListAskedByIndexForAWholeReadGivesEveryChildOnceAndInOrder) {
    // 6,400 children whose every lookup keeps the service busy for a
    // millisecond: too slow to ask for whole at this time-out, so the list is
    // asked by index, in rounds that grow while the walk may use every child
    // left, and that stay short once its deadline draws near or has passed.
    // The time-out is long enough for a busy machine to stall a round by
    // seconds without failing it; the list, long enough that asking for it
    // whole would not fit in half of it.
    using namespace std::chrono_literals;
    constexpr size_t kChildren = 6400;
    test_support::PrivateBus bus = test_support::start_private_bus();
    test_support::FixtureService app = test_support::start_fixture_service(
        bus.address, {"--fanout", std::to_string(kChildren), "--depth", "1", "--call-ms", "1"});
    auto conn = BusConnection::open_address(bus.address, 5000);
    ASSERT_TRUE(conn) << conn.error().description();
    (*conn)->set_call_timeout_ms(3000);
    const ObjectRef tree{app.unique_name, "/tree"};
    struct Case {
        const char* what;
        std::optional<std::chrono::milliseconds> budget;
    };
    const Case cases[] = {{"no deadline", std::nullopt}, {"a deadline that passes during the read", 800ms}};
    for (const Case& c : cases) {
        const auto deadline =
            c.budget ? std::chrono::steady_clock::now() + *c.budget : std::chrono::steady_clock::time_point::max();
        ChildList list(*conn, tree, kChildren);
        for (size_t i = 0; i < kChildren; ++i) {
            auto reached = list.reach(i, 1000000, deadline);
            ASSERT_TRUE(reached && *reached) << c.what << " " << i;
            ChildItem item = list.take(i);
            ASSERT_TRUE(item) << c.what << " " << i;
            ASSERT_EQ(item->path, "/tree/" + std::to_string(i)) << c.what;
        }
        auto past = list.reach(kChildren, 1000000, deadline);
        ASSERT_TRUE(past) << c.what;
        EXPECT_FALSE(*past) << c.what;
    }
    for (auto [member, expected] : {std::pair{"GetChildAtIndex", uint32_t{2 * kChildren}}, std::pair{"GetChildren", 0u}}) {
        auto n = (*conn)->call<uint32_t>(MethodCall{app.unique_name, "/fixture", kFixture, "Calls"}, std::string(member));
        ASSERT_TRUE(n);
        EXPECT_EQ(*n, expected) << member;
    }
}

}  // namespace
}  // namespace linux_backend
