// A test fixture with a private Xvfb per test suite (no window manager), the
// backend's connection to it and a client that makes test windows.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "linux/backend.h"
#include "support/xvfb_server.h"

namespace test_support {

// Suites derive from it and start their server in SetUpTestSuite.
class XvfbTest : public ::testing::Test {
protected:
    // One server per test suite.
    static void start_server(const std::vector<std::string>& args) {
        server_ = XvfbServer::start(args, why_, failed_);
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        if (!server_) {
            if (failed_) FAIL() << why_;
            GTEST_SKIP() << why_;
        }
        auto state = server_->open_state();
        ASSERT_TRUE(state) << "cannot connect to " << server_->display();
        backend_.x11 = std::move(*state);
        client_ = std::make_unique<TestClient>(server_->display());
        ASSERT_TRUE(client_->ok());
    }

    void TearDown() override {
        // Root properties outlive the client that set them.
        if (client_ && client_->ok()) {
            for (const char* name : {"_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST", "_NET_SUPPORTING_WM_CHECK",
                                     "_NET_SUPPORTED"}) {
                xcb_delete_property(client_->connection(), client_->root(), client_->atom(name));
            }
            client_->sync();
        }
        client_.reset();
    }

    linux_backend::x11::X11State& x() { return *backend_.x11; }
    TestClient& c() { return *client_; }

    xcb_window_t top_level(int16_t px, int16_t py, uint16_t w, uint16_t h, bool mapped = true) {
        xcb_window_t win = c().create_window(c().root(), px, py, w, h);
        if (mapped) c().map(win);
        return win;
    }
    void set_title(xcb_window_t w, std::string_view title) {
        c().set_bytes(w, c().atom("_NET_WM_NAME"), c().atom("UTF8_STRING"), title);
    }
    void set_pid(xcb_window_t w, uint32_t pid) {
        c().set_card32(w, c().atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, {pid});
    }
    void set_transient_for(xcb_window_t w, xcb_window_t owner) {
        c().set_card32(w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, {owner});
    }
    void set_client_list(const std::vector<xcb_window_t>& windows) {
        c().set_card32(c().root(), c().atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, windows);
    }

    static inline std::unique_ptr<XvfbServer> server_;
    static inline std::string why_;
    static inline bool failed_ = false;
    linux_backend::LinuxBackend backend_;
    std::unique_ptr<TestClient> client_;
};

}  // namespace test_support
