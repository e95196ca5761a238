// Single-frame grabs from a private PipeWire with wireplumber: whole and
// cropped frames, formats, strides, corrupted buffers, a node that never
// delivers, a still node whose first frame was lost, grabs at the same time,
// and a grab over the descriptor the test portal hands out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "linux/portal/frame_grab.h"
#include "linux/portal/pipewire_remote.h"
#include "linux/portal/portal_state.h"
#include "support/pipewire_daemon.h"
#include "support/portal_service.h"

namespace linux_backend::portal {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The first grab of a fresh daemon waits for wireplumber to come up.
constexpr auto kFirstGrab = 15000ms;

class PortalGrabTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/bin/pipewire", X_OK) != 0 || ::access("/usr/bin/wireplumber", X_OK) != 0) {
            GTEST_SKIP() << "pipewire and wireplumber are not installed (scripts/install-deps installs them)";
        }
        daemon_ = std::make_unique<test_support::PipeWireDaemon>();
    }

    wire::Result<CapturedFrame> grab(uint32_t node, std::chrono::milliseconds limit = kFirstGrab) {
        return grab_portal_frame(daemon_->connect(), node, limit);
    }

    std::unique_ptr<test_support::PipeWireDaemon> daemon_;
};

// The source's pixel (x, y) is red x % 256, green y % 256, blue the frame number.
void expect_source_pixel(const CapturedFrame& f, uint32_t col, uint32_t row, uint32_t x, uint32_t y) {
    const size_t at = (size_t{row} * f.width + col) * 3;
    ASSERT_LT(at + 2, f.pixels.size());
    EXPECT_EQ(f.pixels[at], uint8_t(x)) << "red at " << col << "," << row;
    EXPECT_EQ(f.pixels[at + 1], uint8_t(y)) << "green at " << col << "," << row;
}

TEST_F(PortalGrabTest, FramesArriveWholeOrCroppedInEveryLayout) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        uint32_t width, height, full_width, full_height;
        uint32_t x0, y0;  // source position of the first pixel
    } cases[] = {
        {"BGRx with padded rows", {"--width", "320", "--height", "200", "--pad", "32"}, 320, 200, 320, 200, 0, 0},
        {"RGBA", {"--width", "64", "--height", "48", "--format", "11"}, 64, 48, 64, 48, 0, 0},
        {"xBGR", {"--width", "64", "--height", "48", "--format", "10"}, 64, 48, 64, 48, 0, 0},
        {"a video crop",
         {"--width", "1920", "--height", "1080", "--crop", "100,50,400,300"}, 400, 300, 1920, 1080, 100, 50},
        {"a crop of width 0 is the whole frame",
         {"--width", "160", "--height", "90", "--crop", "10,10,0,20"}, 160, 90, 160, 90, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t node = daemon_->start_source(c.options);
        auto frame = grab(node);
        ASSERT_TRUE(frame) << frame.error();
        EXPECT_EQ(frame->width, c.width);
        EXPECT_EQ(frame->height, c.height);
        EXPECT_EQ(frame->full_width, c.full_width);
        EXPECT_EQ(frame->full_height, c.full_height);
        EXPECT_EQ(frame->pixels.size(), size_t{c.width} * c.height * 3);
        expect_source_pixel(*frame, 0, 0, c.x0, c.y0);
        expect_source_pixel(*frame, c.width - 1, c.height - 1, c.x0 + c.width - 1, c.y0 + c.height - 1);
        expect_source_pixel(*frame, c.width / 2, c.height / 3, c.x0 + c.width / 2, c.y0 + c.height / 3);
    }
}

TEST_F(PortalGrabTest, CorruptedBuffersAreSkippedUntilAGoodOneComes) {
    uint32_t node = daemon_->start_source({"--width", "32", "--height", "16", "--corrupt", "6"});
    auto frame = grab(node);
    ASSERT_TRUE(frame) << frame.error();
    // Blue carries the frame number; the first six were marked corrupted.
    EXPECT_GE(frame->pixels[2], 6);
}

TEST_F(PortalGrabTest, ANodeThatNeverDeliversTimesOutInsteadOfFindingAnotherSource) {
    // A source runs, so a stream that is allowed to move would be linked to it.
    uint32_t node = daemon_->start_source({"--width", "32", "--height", "16"});
    ASSERT_TRUE(grab(node));
    const uint32_t missing = node + 1000;
    auto t0 = Clock::now();
    auto frame = grab(missing, 2000ms);
    ASSERT_FALSE(frame) << "a frame of " << frame->width << "x" << frame->height;
    EXPECT_EQ(frame.error(), "capture_failed: 2000 ms 内流 " + std::to_string(missing) + " 未产生任何帧");
    EXPECT_GE(Clock::now() - t0, 1900ms);
    EXPECT_LT(Clock::now() - t0, 6s);
}

// A still window's stream sends a frame only when a consumer starts
// streaming; when that one frame is lost, the grab links afresh and gets the
// next instead of waiting out its whole limit.
TEST_F(PortalGrabTest, AStillStreamWhoseFirstFrameWasLostIsLinkedAgain) {
    uint32_t node = daemon_->start_source({"--width", "32", "--height", "16", "--still", "0"});
    ASSERT_TRUE(grab(node)) << "a still source sends one frame to each consumer";
    node = daemon_->start_source({"--width", "32", "--height", "16", "--still", "1"});
    auto t0 = Clock::now();
    auto frame = grab(node, 30000ms);
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(frame->width, 32u);
    // Linked afresh after the first wait, long before the limit.
    EXPECT_LT(Clock::now() - t0, 20s);
}

// Any budget a host gives is a limit, however large: the grab's end
// saturates rather than wrapping into the past.
TEST_F(PortalGrabTest, TheLargestLimitStillGetsTheFrame) {
    uint32_t node = daemon_->start_source({"--width", "32", "--height", "16"});
    auto frame = grab(node, std::chrono::milliseconds(INT64_MAX));
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(frame->width, 32u);
}

TEST_F(PortalGrabTest, GrabsAtTheSameTimeEachGetTheirFrame) {
    uint32_t node = daemon_->start_source({"--width", "200", "--height", "100"});
    ASSERT_TRUE(grab(node));
    constexpr int kGrabs = 3;
    std::vector<std::string> outcomes(kGrabs);
    std::vector<std::thread> threads;
    for (int i = 0; i < kGrabs; ++i) {
        threads.emplace_back([&, i] {
            auto f = grab(node, 10000ms);
            outcomes[i] = f ? std::to_string(f->width) + "x" + std::to_string(f->height) : f.error();
        });
    }
    for (auto& t : threads) t.join();
    for (const std::string& o : outcomes) EXPECT_EQ(o, "200x100");
}

TEST_F(PortalGrabTest, TheDescriptorOfTheTestPortalLeadsToTheStream) {
    uint32_t node = daemon_->start_source({"--width", "48", "--height", "24"});
    test_support::PrivateBus bus = test_support::start_private_bus();
    test_support::PortalService portal =
        test_support::start_portal_service(bus.address, {"--pipewire-socket", daemon_->socket_path()});
    auto state = connect_portal(test_support::bus_opener(bus.address), 5000);
    ASSERT_TRUE(state) << state.error();
    auto fd = open_pipewire_remote(*(*state)->connection, (*state)->connection->session_prefix + "/s0");
    ASSERT_TRUE(fd) << fd.error();
    auto frame = grab_portal_frame(std::move(*fd), node, kFirstGrab);
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(frame->width, 48u);
    EXPECT_EQ(frame->height, 24u);
}

}  // namespace
}  // namespace linux_backend::portal
