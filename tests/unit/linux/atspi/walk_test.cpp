// The tree walk against a private bus and the fixture service's tree, whose
// every call keeps the service busy for a while, as a busy application's
// main loop serves calls one after another.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "linux/atspi/walk.h"
#include "support/test_processes.h"

namespace linux_backend {
namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t0) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// The names of a fixture tree of `fanout` children per node down to
// `depth`, in the walk's order, as far as `max_depth` reaches.
void names_in_order(const std::string& path, int level, int fanout, int depth, int max_depth,
                    std::vector<std::string>& out) {
    out.push_back("节点 " + path);
    if (level >= depth || level >= max_depth) return;
    for (int k = 0; k < fanout; ++k) names_in_order(path + "/" + std::to_string(k), level + 1, fanout, depth, max_depth, out);
}

struct Shape {
    int fanout;
    int depth;
};

TEST(WalkTest, AReadEndsWithinAboutOneNodesReadsOfItsTimeBudget) {
    // Each read costing the service about 210 ms: the read may not wait for
    // many of them past its 450 ms, whether the nodes are siblings or the
    // walk reads ahead into the children of nodes it has not reached.
    for (Shape shape : {Shape{40, 1}, Shape{3, 4}}) {
        SCOPED_TRACE("fanout " + std::to_string(shape.fanout) + ", depth " + std::to_string(shape.depth));
        test_support::PrivateBus bus = test_support::start_private_bus();
        test_support::FixtureService app = test_support::start_fixture_service(
            bus.address, {"--fanout", std::to_string(shape.fanout), "--depth", std::to_string(shape.depth),
                          "--call-ms", "30"});
        auto conn = BusConnection::open_address(bus.address, 5000);
        ASSERT_TRUE(conn) << conn.error().description();
        const ObjectRef root{app.unique_name, "/tree"};
        wire::ReadLimits limits{1000, 1000, 450};
        auto t0 = Clock::now();
        auto tree = walk_frame_tree(*conn, root, {}, -1, ReadParams{}, limits, 0);
        long took = ms_since(t0);
        ASSERT_TRUE(tree) << provider_error_text(tree.error());
        EXPECT_EQ(tree->completeness.truncated_by, std::vector<std::string>{"time_budget"});
        EXPECT_LT(tree->node_count, 10u);
        // The start node (about 180 ms), the budget, and about one node's reads.
        EXPECT_LT(took, 450 + 180 + 3 * 210 + 300) << tree->node_count << " nodes";
    }
}

TEST(WalkTest, EveryNodeIsReadOnceInTheWalksOrderWhateverTheShapeAndLimits) {
    // Reading ahead changes when calls go out, never which nodes the read
    // gives: siblings, deep narrow trees, and cuts by the node and depth
    // limits in the middle of what was read ahead.
    test_support::PrivateBus bus = test_support::start_private_bus();
    auto conn = BusConnection::open_address(bus.address, 5000);
    ASSERT_TRUE(conn) << conn.error().description();
    for (Shape shape : {Shape{40, 1}, Shape{3, 4}, Shape{1, 30}, Shape{6, 3}}) {
        test_support::FixtureService app = test_support::start_fixture_service(
            bus.address, {"--fanout", std::to_string(shape.fanout), "--depth", std::to_string(shape.depth)});
        const ObjectRef root{app.unique_name, "/tree"};
        for (auto [max_nodes, max_depth] : {std::pair{1000u, 1000u}, std::pair{7u, 1000u}, std::pair{1000u, 2u},
                                            std::pair{20u, 3u}}) {
            SCOPED_TRACE("fanout " + std::to_string(shape.fanout) + ", depth " + std::to_string(shape.depth) +
                         ", maxNodes " + std::to_string(max_nodes) + ", maxDepth " + std::to_string(max_depth));
            std::vector<std::string> expected;
            names_in_order("/tree", 0, shape.fanout, shape.depth, static_cast<int>(max_depth), expected);
            const bool cut_by_nodes = expected.size() > max_nodes;
            if (cut_by_nodes) expected.resize(max_nodes);
            auto tree = walk_frame_tree(*conn, root, {}, -1, ReadParams{},
                                        wire::ReadLimits{max_nodes, max_depth, 60000}, 0);
            ASSERT_TRUE(tree) << provider_error_text(tree.error());
            std::vector<std::string> names;
            for (const auto& n : tree->nodes) names.push_back(n.name);
            EXPECT_EQ(names, expected);
            const auto& cut = tree->completeness.truncated_by;
            EXPECT_EQ(std::count(cut.begin(), cut.end(), "max_nodes"), cut_by_nodes ? 1 : 0);
        }
    }
}

}  // namespace
}  // namespace linux_backend
