// The held-input registry: release order, shared entries, notifications.
#include <gtest/gtest.h>

#include <mutex>

#include "backend/held_input.h"
#include "serve/line_writer.h"

namespace backend {
namespace {

struct RecordingSink : InputSink {
    std::vector<InputStep> sent;
    uint32_t deliver = UINT32_MAX;  // how many steps to accept
    uint32_t send(const std::vector<InputStep>& steps) override {
        uint32_t n = std::min<uint32_t>(deliver, static_cast<uint32_t>(steps.size()));
        sent.insert(sent.end(), steps.begin(), steps.begin() + n);
        return n;
    }
};

class HeldInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_held_input_observer(&serve::emit_input_notice);
        serve::set_line_sink_for_tests([this](std::string_view line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    void TearDown() override { serve::set_line_sink_for_tests(nullptr); }
    std::vector<std::string> take_lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(lines_, {});
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_F(HeldInputTest, ReleasesKeysThenButtonsInReverse) {
    auto sink = std::make_shared<RecordingSink>();
    {
        HeldInputGuard guard = press_held_input(sink, {0, 2}, {"ctrl", "c"});
        EXPECT_EQ(take_lines(),
                  std::vector<std::string>{"{\"input\":{\"buttons\":[\"left\",\"middle\"],\"keys\":[\"ctrl\",\"c\"]}}\n"});
        EXPECT_EQ(guard.release(), 4u);
        EXPECT_EQ(guard.release(), 0u);
    }  // dropping a released guard sends nothing more
    EXPECT_EQ(sink->sent, (std::vector<InputStep>{step::Key{"c", false}, step::Key{"ctrl", false},
                                                  step::Button{false, 2}, step::Button{false, 0}}));
    EXPECT_EQ(take_lines(), std::vector<std::string>{"{\"input\":{\"buttons\":[],\"keys\":[]}}\n"});
}

TEST_F(HeldInputTest, SharedEntriesAndFailedReleases) {
    auto sink = std::make_shared<RecordingSink>();
    sink->deliver = 0;
    HeldInputGuard first = press_held_input(sink, {0}, {});
    {
        // A press that adds nothing new still reports.
        HeldInputGuard second = press_held_input(sink, {0}, {});
        EXPECT_EQ(snapshot_held_input().buttons, std::vector<std::string>{"left"});
        // Releasing the first guard removes the entry although the second
        // still holds it; a sink that delivers nothing does not keep it.
        EXPECT_EQ(first.release(), 0u);
        EXPECT_TRUE(snapshot_held_input().buttons.empty());
    }  // the dropped second guard releases too
    EXPECT_EQ(take_lines().size(), 4u);
}

TEST_F(HeldInputTest, WhatDoesNotArriveStaysHeldUntilALaterReleaseDeliversIt) {
    auto sink = std::make_shared<RecordingSink>();
    HeldInputGuard guard = press_held_input(sink, {1}, {"shift", "x"});
    take_lines();
    sink->deliver = 1;  // only the release of "x" arrives
    EXPECT_EQ(guard.release_what_arrives(), 1u);
    EXPECT_TRUE(guard.holding());
    EXPECT_EQ(take_lines(), std::vector<std::string>{"{\"input\":{\"buttons\":[\"right\"],\"keys\":[\"shift\"]}}\n"});
    sink->deliver = 0;
    EXPECT_EQ(guard.release_what_arrives(), 0u);
    EXPECT_TRUE(take_lines().empty());  // nothing changed, nothing to report
    sink->deliver = UINT32_MAX;
    EXPECT_EQ(guard.release_what_arrives(), 2u);
    EXPECT_FALSE(guard.holding());
    EXPECT_EQ(take_lines(), std::vector<std::string>{"{\"input\":{\"buttons\":[],\"keys\":[]}}\n"});
    EXPECT_EQ(sink->sent, (std::vector<InputStep>{step::Key{"x", false}, step::Key{"shift", false},
                                                  step::Button{false, 1}}));
}

}  // namespace
}  // namespace backend
