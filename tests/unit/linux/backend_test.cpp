// The backend's X11 connection after the X server has gone away: every X11
// use says so, and a request about an X11 window asks it first.
#include <gtest/gtest.h>

#include "linux/backend.h"
#include "support/xvfb_server.h"

namespace linux_backend {
namespace {

TEST(LostXServer, EveryX11UseSaysTheConnectionIsGone) {
    std::string why;
    bool failed = false;
    auto server = test_support::XvfbServer::start({}, why, failed);
    if (!server) {
        if (failed) FAIL() << why;
        GTEST_SKIP() << why;
    }
    LinuxBackend backend;
    auto state = server->open_state();
    ASSERT_TRUE(state);
    backend.x11 = std::move(*state);
    EXPECT_TRUE(require_x11(backend).ok());
    EXPECT_EQ(lost_x11(backend), std::nullopt);

    server.reset();  // the X server exits
    const std::string gone = "x11_unavailable: X 连接已断开：连接出错（套接字或协议错误）";
    EXPECT_EQ(require_x11(backend).error(), gone);
    EXPECT_EQ(lost_x11(backend), gone);
    EXPECT_EQ(x11_target_failure(backend, 42), gone);
    EXPECT_EQ(x11_target_failure(backend, -42), std::nullopt);           // a frame id
    EXPECT_EQ(x11_target_failure(backend, int64_t{1} << 32), std::nullopt);  // not a window id at all
    EXPECT_EQ(a11y_connection_for(backend, 42).error(), gone);

    // A backend that never connected keeps its reason and has lost nothing.
    LinuxBackend never;
    never.x11 = wire::err(std::string("连接 X 服务器失败：DISPLAY 未设置"));
    EXPECT_EQ(lost_x11(never), std::nullopt);
    EXPECT_EQ(x11_target_failure(never, 7), "x11_unavailable: 连接 X 服务器失败：DISPLAY 未设置");
}

}  // namespace
}  // namespace linux_backend
