// The tree walk against a private bus and the fixture service's tree, whose
// every call keeps the service busy for a while, as a busy application's
// main loop serves calls one after another.
#include <gtest/gtest.h>

#include <chrono>

#include "linux/atspi/walk.h"
#include "support/test_processes.h"

namespace linux_backend {
namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t0) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

TEST(WalkTest, AReadEndsWithinAboutOneNodesReadsOfItsTimeBudget) {
    // 40 children, each read costing the service about 70 ms: the read may
    // not wait for many of them past its 150 ms.
    test_support::PrivateBus bus = test_support::start_private_bus();
    test_support::FixtureService app =
        test_support::start_fixture_service(bus.address, {"--fanout", "40", "--depth", "1", "--call-ms", "10"});
    auto conn = BusConnection::open_address(bus.address, 5000);
    ASSERT_TRUE(conn) << conn.error().description();
    const ObjectRef root{app.unique_name, "/tree"};
    wire::ReadLimits limits{1000, 1000, 150};
    auto t0 = Clock::now();
    auto tree = walk_frame_tree(*conn, root, {}, -1, ReadParams{}, limits, 0);
    long took = ms_since(t0);
    ASSERT_TRUE(tree) << provider_error_text(tree.error());
    EXPECT_EQ(tree->completeness.truncated_by, std::vector<std::string>{"time_budget"});
    EXPECT_LT(tree->node_count, 10u);
    // The start node (about 60 ms), the budget, and about one node's reads.
    EXPECT_LT(took, 150 + 60 + 3 * 70 + 100) << tree->node_count << " nodes";

    // Without a budget to stop it, every child is read, in order.
    limits.time_budget_ms = 60000;
    tree = walk_frame_tree(*conn, root, {}, -1, ReadParams{}, limits, 0);
    ASSERT_TRUE(tree) << provider_error_text(tree.error());
    ASSERT_EQ(tree->node_count, 41u);
    EXPECT_TRUE(tree->completeness.complete);
    for (size_t i = 1; i < tree->nodes.size(); ++i) {
        EXPECT_EQ(tree->nodes[i].name, "节点 /tree/" + std::to_string(i - 1));
    }
}

}  // namespace
}  // namespace linux_backend
