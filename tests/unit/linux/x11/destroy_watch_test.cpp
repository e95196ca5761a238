// The watch on a window's destruction against a private Xvfb, with the id
// that X11 hands to the next client's window.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "linux/x11/destroy_watch.h"
#include "support/xvfb_test.h"

namespace linux_backend::x11 {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test_support::TestClient;

class DestroyWatchTest : public test_support::XvfbTest {
protected:
    static void SetUpTestSuite() { start_server({}); }
};

TEST_F(DestroyWatchTest, AWindowIdThatComesBackIsAnotherWindow) {
    auto first = std::make_unique<TestClient>(server_->display());
    const xcb_window_t window = first->create_window(first->root(), 0, 0, 40, 40);
    first->map(window);
    first->sync();
    DestroyWatch watch(x(), window);
    EXPECT_FALSE(watch.destroyed(x()));

    // The client goes; the next client's first window takes its id.
    first.reset();
    TestClient second(server_->display());
    const xcb_window_t again = second.create_window(second.root(), 0, 0, 40, 40);
    second.map(again);
    second.sync();
    EXPECT_EQ(again, window) << "the server gave the new window another id";
    EXPECT_TRUE(watch.destroyed(x()));

    // A window that is not there is as good as destroyed.
    DestroyWatch missing(x(), 0x3fffff);
    EXPECT_TRUE(missing.destroyed(x()));
}

TEST_F(DestroyWatchTest, APauseEndsWhenTheWindowIsDestroyed) {
    const xcb_window_t window = top_level(0, 0, 40, 40);
    c().sync();
    DestroyWatch watch(x(), window);
    // Other events of the window do not end it.
    const uint32_t width = 60;
    xcb_configure_window(c().connection(), window, XCB_CONFIG_WINDOW_WIDTH, &width);
    c().sync();
    auto begin = Clock::now();
    EXPECT_FALSE(watch.await(x(), begin + milliseconds(150)));
    EXPECT_GE(Clock::now() - begin, milliseconds(150));

    std::thread closer([&] {
        std::this_thread::sleep_for(milliseconds(100));
        c().destroy(window);
        c().sync();
    });
    begin = Clock::now();
    EXPECT_TRUE(watch.await(x(), begin + std::chrono::seconds(10)));
    EXPECT_LT(Clock::now() - begin, milliseconds(5000));
    closer.join();
    EXPECT_TRUE(watch.destroyed(x()));
    // Once destroyed, a pause is a whole pause: a wait going on without its
    // window does not spin.
    begin = Clock::now();
    EXPECT_FALSE(watch.await(x(), begin + milliseconds(100)));
    EXPECT_GE(Clock::now() - begin, milliseconds(100));
}

}  // namespace
}  // namespace linux_backend::x11
