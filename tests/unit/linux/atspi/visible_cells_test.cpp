#include "linux/atspi/visible_cells.h"

#include <gtest/gtest.h>

namespace linux_backend {
namespace {

using std::chrono::milliseconds;

TEST(NextBatchTest, FollowsThePaceWithinTheTimeLeft) {
    struct Case {
        size_t last;
        milliseconds took;
        milliseconds left;
        size_t want;
    };
    const Case cases[] = {
        // One call after another, 3 ms each: as many as fit.
        {16, milliseconds(48), milliseconds(300), 100},
        // Answers that only travel late: growth is capped per batch, and
        // overall by the cells a read asks for.
        {16, milliseconds(5), milliseconds(10000), 128},
        {1024, milliseconds(5), milliseconds(10000), 4096},
        // Not even one fits, or no time is left.
        {16, milliseconds(160), milliseconds(9), 0},
        {16, milliseconds(1), milliseconds(0), 0},
        // A batch that took no measurable time.
        {16, milliseconds(0), milliseconds(1), 128},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(next_batch(c.last, c.took, c.left), c.want) << c.last << " " << c.took.count() << " " << c.left.count();
    }
}

}  // namespace
}  // namespace linux_backend
