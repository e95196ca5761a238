// Window-manager primitives and landing points against a private Xvfb. The
// test sets the root properties a window manager would.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "linux/x11/wm/landing_point.h"
#include "linux/x11/wm/window_actions.h"
#include "linux/x11/wm/wm_primitives.h"
#include "linux/x11/xcb_reply.h"
#include "support/xvfb_test.h"

namespace linux_backend::x11 {
namespace {

using test_support::TestClient;

class WmTest : public test_support::XvfbTest {
protected:
    static void SetUpTestSuite() { start_server({}); }

    xcb_window_t top_level(int16_t px, int16_t py, uint16_t w, uint16_t h, bool override_redirect = false) {
        xcb_window_t win = c().create_window(c().root(), px, py, w, h, 0, override_redirect);
        c().map(win);
        c().sync();
        return win;
    }
    void set_windows(xcb_window_t on, const char* property, const std::vector<uint32_t>& windows) {
        c().set_card32(on, c().atom(property), XCB_ATOM_WINDOW, windows);
        c().sync();
    }
};

TEST_F(WmTest, ActiveWindowAndForeground) {
    xcb_window_t w = top_level(0, 0, 50, 50);
    EXPECT_EQ(active_window(x()), 0u);
    EXPECT_EQ(require_foreground(x(), w), "not_foreground: 0");
    set_windows(c().root(), "_NET_ACTIVE_WINDOW", {w});
    EXPECT_EQ(active_window(x()), w);
    EXPECT_EQ(require_foreground(x(), w), std::nullopt);
    // Another type than WINDOW, or too short: unreadable, so 0.
    c().set_card32(c().root(), c().atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_CARDINAL, {w});
    c().sync();
    EXPECT_EQ(active_window(x()), 0u);
    c().set_bytes(c().root(), c().atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, std::string("\x01\x02", 2));
    c().sync();
    EXPECT_EQ(active_window(x()), 0u);
}

TEST_F(WmTest, InputFocusInsideTheWindow) {
    xcb_window_t w = top_level(0, 0, 50, 50);
    xcb_window_t inner = c().create_window(w, 5, 5, 10, 10);
    c().map(inner);
    xcb_set_input_focus(c().connection(), XCB_INPUT_FOCUS_PARENT, inner, XCB_CURRENT_TIME);
    c().sync();
    EXPECT_EQ(check_input_focus(x(), w), std::nullopt);
    xcb_set_input_focus(c().connection(), XCB_INPUT_FOCUS_PARENT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
    c().sync();
    EXPECT_EQ(check_input_focus(x(), w), "not_focused: 键盘焦点在窗口 1 上");
}

// Keys go to the focus, or to an open menu that holds the keyboard: the
// window's own popups are the window, anything else is somewhere else.
TEST_F(WmTest, KeysReachTheWindowOrItsOwnPopupsOnly) {
    const xcb_window_t w = top_level(0, 0, 50, 50);
    const xcb_window_t other = top_level(60, 0, 50, 50);
    set_windows(c().root(), "_NET_ACTIVE_WINDOW", {w});
    auto popup = [&](xcb_window_t owner, const char* type, bool override_redirect = true) {
        const xcb_window_t p = top_level(0, 60, 20, 20, override_redirect);
        set_windows(p, "WM_TRANSIENT_FOR", {owner});
        if (type != nullptr) {
            c().set_card32(p, c().atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, {c().atom(type)});
            c().sync();
        }
        return p;
    };
    auto focus_on = [&](xcb_window_t f) {
        xcb_set_input_focus(c().connection(), XCB_INPUT_FOCUS_PARENT, f, XCB_CURRENT_TIME);
        c().sync();
    };
    focus_on(w);
    EXPECT_EQ(keys_reach_window(x(), w), std::nullopt);

    const xcb_window_t own = popup(w, "_NET_WM_WINDOW_TYPE_POPUP_MENU");
    const xcb_window_t tooltip = popup(other, "_NET_WM_WINDOW_TYPE_TOOLTIP");
    EXPECT_EQ(keys_reach_window(x(), w), std::nullopt);
    focus_on(own);
    EXPECT_EQ(keys_reach_window(x(), w), std::nullopt) << "a popup of the window that took the focus";
    const xcb_window_t dialog = popup(w, nullptr, false);
    focus_on(dialog);
    EXPECT_EQ(keys_reach_window(x(), w), "not_focused: 键盘焦点在窗口 " + std::to_string(dialog) + " 上");
    focus_on(w);

    const xcb_window_t foreign = popup(other, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU");
    EXPECT_EQ(keys_reach_window(x(), w),
              "not_foreground: 窗口 " + std::to_string(other) + " 的菜单开着，按键会进入该菜单而不是目标窗口");
    c().destroy(foreign);
    c().sync();
    EXPECT_EQ(keys_reach_window(x(), w), std::nullopt);
    for (xcb_window_t win : {own, tooltip, dialog, other, w}) c().destroy(win);
    set_windows(c().root(), "_NET_ACTIVE_WINDOW", {});
    c().sync();
}

TEST_F(WmTest, PingRoundTrip) {
    xcb_window_t quiet = top_level(0, 0, 50, 50);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(await_wm_ping(x(), quiet), std::nullopt);  // no _NET_WM_PING: a short pause
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(55));

    // A window with the protocol whose client (the test client) never answers,
    // and a client that answers pings the way toolkits do: back to the root.
    xcb_window_t unanswered = top_level(0, 0, 50, 50);
    xcb_atom_t protocols = c().atom("WM_PROTOCOLS");
    xcb_atom_t ping = c().atom("_NET_WM_PING");
    c().set_property(unanswered, protocols, XCB_ATOM_ATOM, 32, &ping, 1);
    c().sync();
    TestClient responder(server_->display());
    std::atomic<bool> stop{false};
    std::thread answer([&] {
        xcb_connection_t* rc = responder.connection();
        while (!stop) {
            XcbReply<xcb_generic_event_t> e(xcb_poll_for_event(rc));
            if (!e) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if ((e->response_type & 0x7F) != XCB_CLIENT_MESSAGE) continue;
            auto m = *reinterpret_cast<xcb_client_message_event_t*>(e.get());
            m.window = responder.root();
            xcb_send_event(rc, 0, responder.root(),
                           XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                           reinterpret_cast<const char*>(&m));
            xcb_flush(rc);
        }
    });
    // The responder receives events sent to the window with an empty mask
    // only as its owner, so it owns a window of its own with the protocol.
    xcb_window_t owned = responder.create_window(responder.root(), 0, 0, 40, 40);
    responder.set_property(owned, protocols, XCB_ATOM_ATOM, 32, &ping, 1);
    responder.map(owned);
    responder.sync();
    x().ping_serial = 0xFFFFFFFF;
    EXPECT_EQ(await_wm_ping(x(), owned), std::nullopt);
    EXPECT_EQ(x().ping_serial, 1u);  // 0 is skipped
    stop = true;
    answer.join();

    // Nobody answers for the test client's window.
    begin = std::chrono::steady_clock::now();
    EXPECT_EQ(await_wm_ping(x(), unanswered), "not_responding: 目标应用在 1000 ms 内未处理完已送达的输入");
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(950));

    // A window destroyed while its ping waits will never answer: it is gone,
    // and that is known at once.
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        xcb_destroy_window(c().connection(), unanswered);
        c().sync();
    });
    begin = std::chrono::steady_clock::now();
    EXPECT_EQ(await_wm_ping(x(), unanswered), "target_lost: 窗口已不存在");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(600));
    closer.join();
    EXPECT_EQ(await_wm_ping(x(), unanswered), std::nullopt);  // its protocols unreadable: no ping
    EXPECT_TRUE(window_gone(x(), unanswered));
    EXPECT_FALSE(window_gone(x(), quiet));
}

TEST_F(WmTest, LandingPoints) {
    xcb_window_t target = top_level(100, 100, 200, 100);
    xcb_window_t other = top_level(250, 150, 100, 100);  // covers the target's right part
    xcb_window_t popup = top_level(120, 120, 40, 40, true);
    c().set_card32(popup, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, {target});
    set_windows(c().root(), "_NET_CLIENT_LIST_STACKING", {target, other});
    struct Case {
        const char* what;
        LandingPlan plan;
        wire::Result<LandingPoint> expected;
    };
    auto at = [](int32_t px, int32_t py, bool from_node = false, xcb_window_t expected = 0) {
        LandingPlan p;
        p.has_point = true;
        p.x = px;
        p.y = py;
        p.from_node = from_node;
        p.expected_window = expected;
        return p;
    };
    const Case cases[] = {
        {"no point", LandingPlan{}, wire::err("missing_target: 指针动作没有落点")},
        {"inside", at(200, 110), LandingPoint{200, 110}},
        {"one pixel right", at(300, 110), wire::err("point_outside_window: 300,110")},
        {"covered", at(260, 160), wire::err("occluded: 260,160")},
        {"on the popup, from a control", at(130, 130, true, popup), LandingPoint{130, 130}},
        {"on the popup, a given point", at(130, 130, false, target), wire::err("occluded: 130,130")},
        {"on the popup, expecting the target", at(130, 130, true, target), wire::err("occluded: 130,130")},
    };
    for (const Case& k : cases) EXPECT_EQ(resolve_landing_point(x(), target, k.plan), k.expected) << k.what;

    // Off screen: a window that reaches beyond the screen's left edge.
    xcb_window_t wide = top_level(-50, 0, 100, 40);
    set_windows(c().root(), "_NET_CLIENT_LIST_STACKING", {target, other, wide});
    EXPECT_EQ(resolve_landing_point(x(), wide, at(-10, 10)).error(), "point_unowned: -10,10 位于屏幕外");
}

}  // namespace
}  // namespace linux_backend::x11

namespace linux_backend::x11 {
namespace {

// Without a window manager: the permission and state checks that refuse
// before anything is sent.
TEST_F(WmTest, WindowStatesAndPermissions) {
    xcb_window_t w = top_level(10, 10, 80, 60);
    xcb_window_t hidden = c().create_window(c().root(), 0, 0, 10, 10);  // never mapped
    c().sync();
    auto atoms = [&](std::initializer_list<const char*> names) {
        std::vector<uint32_t> v;
        for (const char* n : names) v.push_back(c().atom(n));
        return v;
    };
    EXPECT_EQ(window_state(x(), w), kStateNormal);
    EXPECT_EQ(window_state(x(), hidden), kStateMinimized);
    EXPECT_EQ(window_state(x(), 0x7FFFFFF), kStateUnreadable);
    c().set_card32(w, c().atom("_NET_WM_STATE"), XCB_ATOM_ATOM,
                   atoms({"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}));
    c().sync();
    EXPECT_EQ(window_state(x(), w), kStateMaximized);
    EXPECT_EQ(set_window_state_action(x(), w, wire::WindowState::Maximized).error(),
              "already_in_state: maximized");
    c().set_card32(w, c().atom("_NET_WM_STATE"), XCB_ATOM_ATOM, atoms({"_NET_WM_STATE_HIDDEN"}));
    c().sync();
    EXPECT_EQ(window_state(x(), w), kStateMinimized);

    // No list: everything allowed. A list: only what it names.
    for (WmAction a : {WmAction::Minimize, WmAction::Maximize, WmAction::Move, WmAction::Resize, WmAction::Close}) {
        EXPECT_TRUE(action_allowed(x(), w, a));
    }
    c().set_card32(w, c().atom("_NET_WM_ALLOWED_ACTIONS"), XCB_ATOM_ATOM,
                   atoms({"_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_MAXIMIZE_HORZ"}));
    c().sync();
    EXPECT_TRUE(action_allowed(x(), w, WmAction::Move));
    EXPECT_FALSE(action_allowed(x(), w, WmAction::Maximize));  // needs both axes
    EXPECT_FALSE(action_allowed(x(), w, WmAction::Close));
    EXPECT_EQ(set_window_state_action(x(), w, wire::WindowState::Maximized).error(),
              "state_unsupported: maximized");
    EXPECT_EQ(set_window_state_action(x(), w, wire::WindowState::Minimized).error(),
              "state_unsupported: minimized");
    EXPECT_EQ(resize_window_action(x(), w, 100, 100).error(), "transform_unsupported: 缩放");

    // Without decorations a size of 0 cannot hold the window; huge sizes do not wrap.
    xcb_window_t plain = top_level(0, 0, 40, 40);
    EXPECT_EQ(resize_window_action(x(), plain, 0, 5).error(), "invalid_size: 0×5 无法容纳窗口边框（0×0）");
    EXPECT_EQ(resize_window_action(x(), plain, -2147483647 - 1, 5).error(),
              "invalid_size: -2147483648×5 无法容纳窗口边框（0×0）");
}

}  // namespace
}  // namespace linux_backend::x11
