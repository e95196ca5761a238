// Authorization state: change detection, notifications, log lines and the
// codes that trigger a new probe.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "serve/access.h"
#include "serve/line_writer.h"

namespace serve {

using namespace wire;
namespace {

class AccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_line_sink_for_tests([this](std::string_view line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.emplace_back(line);
        });
        set_access_probe([this] {
            ++probes_;
            std::lock_guard<std::mutex> lock(mutex_);
            return next_;
        });
        shared_ = std::make_shared<ServerShared>();
    }
    void TearDown() override {
        set_line_sink_for_tests(nullptr);
        set_access_probe(nullptr);
    }
    void set_next(const std::optional<AccessState>& s) {
        std::lock_guard<std::mutex> lock(mutex_);
        next_ = s;
    }
    std::vector<std::string> take_lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(lines_, {});
    }

    const AccessState ok_{true, {}, std::nullopt};
    const AccessState missing_{false, {AccessKind::AccessibilityBus}, "no bus"};
    std::optional<AccessState> next_ = ok_;
    std::atomic<int> probes_{0};
    SharedState shared_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_F(AccessTest, ReportsOnlyChangesOfTheMissingList) {
    // Before any handshake nothing changes.
    report_access(shared_, missing_);
    EXPECT_FALSE(shared_->access.has_value());

    shared_->access = ok_;
    report_access(shared_, AccessState{true, {}, "other detail"});
    EXPECT_TRUE(take_lines().empty());

    // Mark the watcher as running so the test owns the only probes.
    shared_->watcher_running = true;
    report_access(shared_, missing_);
    EXPECT_EQ(take_lines(),
              std::vector<std::string>{"{\"access\":{\"authorized\":false,\"missing\":[\"accessibility_bus\"]}}\n"});
    report_access(shared_, missing_);
    EXPECT_TRUE(take_lines().empty());
    report_access(shared_, ok_);
    EXPECT_EQ(take_lines(), std::vector<std::string>{"{\"access\":{\"authorized\":true,\"missing\":[]}}\n"});
}

TEST_F(AccessTest, LogLines) {
    EXPECT_EQ(access_log_line(ok_), "授权 authorized=true missing=[]\n");
    EXPECT_EQ(access_log_line(missing_), "授权 authorized=false missing=[AccessibilityBus]：no bus\n");
    AccessState two{false, {AccessKind::Accessibility, AccessKind::ScreenRecording}, std::nullopt};
    EXPECT_EQ(access_log_line(two), "授权 authorized=false missing=[Accessibility, ScreenRecording]\n");
}

TEST_F(AccessTest, RecheckMatchesCodesAtMostOnce) {
    shared_->access = ok_;
    struct Case {
        std::optional<std::string> reason;
        std::optional<std::string> observation_error;
        int probes;
    };
    const Case cases[] = {
        {"accessibility_bus_unavailable: 无", std::nullopt, 1},
        {"accessibility_bus_unavailable", std::nullopt, 1},
        {"screen_recording_not_granted:x", "accessibility_not_trusted", 1},
        {std::nullopt, "accessibility_not_trusted: y", 1},
        {"accessibility_bus_unavailable_x", std::nullopt, 0},
        {"accessibility_bus_unavailablex", std::nullopt, 0},
        {" accessibility_bus_unavailable: x", std::nullopt, 0},
        {"target_lost: 窗口已不存在", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        probes_ = 0;
        Reply reply;
        reply.reason = c.reason;
        reply.observation_error = c.observation_error;
        recheck_access_after_reply(reply, shared_);
        EXPECT_EQ(probes_.load(), c.probes) << c.reason.value_or("-");
    }
}

TEST_F(AccessTest, AProbeWithoutResourcesChangesNothing) {
    // Out of descriptors the probe cannot even open the session bus: that is
    // no permission change, whatever is stored.
    set_next(std::nullopt);
    Reply reply;
    reply.reason = "accessibility_bus_unavailable: 连接会话总线失败：Too many open files";
    for (const AccessState& stored : {ok_, missing_}) {
        shared_->access = stored;
        shared_->watcher_running = true;
        recheck_access_after_reply(reply, shared_);
        EXPECT_EQ(shared_->access->missing, stored.missing);
        EXPECT_EQ(probe_handshake_access(shared_).missing, stored.missing);
    }
    EXPECT_TRUE(take_lines().empty());
    shared_->access.reset();
    EXPECT_TRUE(probe_handshake_access(shared_).authorized);
}

TEST_F(AccessTest, WatcherStopsWhenNothingIsMissing) {
    set_next(missing_);
    store_handshake_access(shared_, missing_);
    {
        std::lock_guard<std::mutex> lock(shared_->access_lock);
        EXPECT_TRUE(shared_->watcher_running);
    }
    // The first probe comes after a second; it still finds the bus missing.
    for (int i = 0; i < 300 && probes_.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GE(probes_.load(), 1);
    set_next(ok_);
    for (int i = 0; i < 300; ++i) {
        {
            std::lock_guard<std::mutex> lock(shared_->access_lock);
            if (!shared_->watcher_running) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::lock_guard<std::mutex> lock(shared_->access_lock);
    EXPECT_FALSE(shared_->watcher_running);
    EXPECT_TRUE(shared_->access->missing.empty());
}

}  // namespace
}  // namespace serve
