// The cancel registry: which cancels are kept, when they go, and its bounds.
#include <gtest/gtest.h>

#include <string>

#include "serve/cancel_registry.h"

namespace serve {
namespace {

TEST(CancelRegistry, KeptUntilItsRequestIsDequeuedOrAnswered) {
    CancelRegistry r;
    // Before its request: kept, and consumed when the request is dequeued.
    r.add("early");
    r.request_queued("early");
    EXPECT_TRUE(r.take("early"));
    r.request_answered("early");

    // While its request runs: kept, and gone with the answer.
    r.request_queued("running");
    r.add("running");
    EXPECT_TRUE(r.contains("running"));
    r.request_answered("running");
    EXPECT_FALSE(r.contains("running"));

    // After the answer: nothing left to cancel, so not kept.
    r.add("running");
    r.add("early");
    EXPECT_FALSE(r.contains("running"));
    EXPECT_FALSE(r.contains("early"));

    // Two queued requests of one id: the registration outlives the first
    // answer, for the second request.
    r.request_queued("twice");
    r.request_queued("twice");
    r.add("twice");
    r.request_answered("twice");
    EXPECT_TRUE(r.contains("twice"));
    // An answered id queued again can be cancelled again.
    r.request_queued("early");
    r.add("early");
    EXPECT_TRUE(r.contains("early"));

    // The handshake clears the registrations, not what is in flight.
    r.clear();
    EXPECT_EQ(r.size(), 0u);
    r.add("twice");
    r.add("early");
    r.request_answered("twice");
    EXPECT_FALSE(r.contains("twice"));
    EXPECT_TRUE(r.contains("early"));
    EXPECT_EQ(r.size(), 1u);
}

TEST(CancelRegistry, BoundedOldestFirst) {
    CancelRegistry r;
    const size_t n = CancelRegistry::kMaxIds + 100;
    for (size_t i = 0; i < n; ++i) r.add("never-" + std::to_string(i));
    EXPECT_EQ(r.size(), CancelRegistry::kMaxIds);
    EXPECT_FALSE(r.contains("never-99"));
    EXPECT_TRUE(r.contains("never-100"));
    EXPECT_TRUE(r.contains("never-" + std::to_string(n - 1)));

    // Long ids are bounded by their bytes.
    CancelRegistry big;
    const std::string pad(100 * 1024, 'x');
    for (int i = 0; i < 20; ++i) big.add(std::to_string(i) + pad);
    EXPECT_EQ(big.size(), CancelRegistry::kMaxBytes / (pad.size() + 2));
    EXPECT_TRUE(big.contains("19" + pad));
    EXPECT_FALSE(big.contains("0" + pad));

    // What was answered is remembered within the same bounds: an id answered
    // long ago is kept again, as an id that may still come.
    CancelRegistry answered;
    for (size_t i = 0; i < n; ++i) {
        answered.request_queued("a" + std::to_string(i));
        answered.request_answered("a" + std::to_string(i));
    }
    answered.add("a0");
    answered.add("a" + std::to_string(n - 1));
    EXPECT_TRUE(answered.contains("a0"));
    EXPECT_FALSE(answered.contains("a" + std::to_string(n - 1)));
}

}  // namespace
}  // namespace serve
