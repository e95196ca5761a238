// XTEST delivery against a private Xvfb: what the server sees after each
// kind of step, the all-or-nothing key conversion, held input released
// through the sink that pressed it, and a server without XTEST.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "backend/held_input.h"
#include "backend/input_outcome.h"
#include "linux/x11/sink/xtest_sink.h"
#include "linux/x11/wm/wm_primitives.h"
#include "linux/x11/xcb_reply.h"
#include "support/xvfb_test.h"

namespace linux_backend::x11 {
namespace {

using backend::InputStep;
namespace step = backend::step;

class XTestSinkTest : public test_support::XvfbTest {
protected:
    static void SetUpTestSuite() { start_server({}); }

    std::shared_ptr<X11InputSink> sink() {
        auto keymap = read_keymap(x());
        EXPECT_TRUE(keymap.ok());
        return std::make_shared<X11InputSink>(x(), keymap.value());
    }
    XcbReply<xcb_query_pointer_reply_t> pointer() {
        return take_reply(c().connection(), xcb_query_pointer(c().connection(), c().root()), xcb_query_pointer_reply);
    }
    std::pair<int, int> pointer_at() {
        auto p = pointer();
        return p ? std::pair<int, int>(p->root_x, p->root_y) : std::pair<int, int>(-1, -1);
    }
    bool key_down(uint8_t keycode) {
        auto keys = take_reply(c().connection(), xcb_query_keymap(c().connection()), xcb_query_keymap_reply);
        return keys && ((keys->keys[keycode / 8] >> (keycode % 8)) & 1);
    }
};

// Without XTEST nothing is sent and the connection stays usable.
class XTestMissingTest : public XTestSinkTest {
protected:
    static void SetUpTestSuite() { start_server({"-extension", "XTEST"}); }
};

TEST_F(XTestSinkTest, DeliversEachKindOfStep) {
    auto s = sink();
    EXPECT_EQ(s->send({step::Motion{50, 60}}), 1u);
    EXPECT_EQ(pointer_at(), std::pair(50, 60));

    EXPECT_EQ(s->send({step::Button{true, 0}}), 1u);
    EXPECT_TRUE(pointer()->mask & XCB_KEY_BUT_MASK_BUTTON_1);
    EXPECT_EQ(s->send({step::Button{false, 0}}), 1u);
    EXPECT_FALSE(pointer()->mask & XCB_KEY_BUT_MASK_BUTTON_1);

    auto a = keysym_to_keycode(s->keymap(), 0x61);
    ASSERT_TRUE(a);
    EXPECT_EQ(s->send({step::Key{"a", true}}), 1u);
    EXPECT_TRUE(key_down(*a));
    EXPECT_EQ(s->send({step::Key{"a", false}}), 1u);
    EXPECT_FALSE(key_down(*a));

    // Beyond the 16-bit range: sent clamped, the server keeps the pointer on screen.
    EXPECT_EQ(s->send({step::Motion{40000, -40000}}), 1u);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c().connection())).data;
    EXPECT_EQ(pointer_at(), std::pair(screen->width_in_pixels - 1, 0));

    EXPECT_EQ(s->send({}), 0u);
}

TEST_F(XTestSinkTest, WheelClicksReachTheWindowUnderThePointer) {
    xcb_connection_t* conn = c().connection();
    xcb_window_t w = c().create_window(c().root(), 0, 0, 100, 100);
    const uint32_t events = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE;
    xcb_change_window_attributes(conn, w, XCB_CW_EVENT_MASK, &events);
    c().map(w);
    c().sync();
    auto s = sink();
    EXPECT_EQ(s->send({step::Motion{10, 10}, step::Wheel{2, false}, step::Wheel{0, true}, step::Wheel{-1, true}}), 4u);
    c().sync();
    std::vector<std::pair<uint8_t, uint8_t>> seen;  // (event type, button)
    while (auto* e = xcb_poll_for_event(conn)) {
        const uint8_t type = e->response_type & 0x7F;
        if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
            seen.emplace_back(type, reinterpret_cast<xcb_button_press_event_t*>(e)->detail);
        }
        free(e);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<uint8_t, uint8_t>>{{4, 4}, {5, 4}, {4, 4}, {5, 4}, {4, 6}, {5, 6}}));
}

TEST_F(XTestSinkTest, AKeyTheKeyboardCannotTypeSendsNothing) {
    auto s = sink();
    ASSERT_EQ(s->send({step::Motion{5, 5}}), 1u);
    KeymapSnapshot without_a = s->keymap();
    for (size_t i = 0; i < without_a.keysyms.size(); i += without_a.keysyms_per_keycode) {
        if (without_a.keysyms[i] == 0x61) without_a.keysyms[i] = 0;
    }
    X11InputSink limited(x(), without_a);
    EXPECT_EQ(limited.send({step::Motion{30, 30}, step::Key{"a", true}}), 0u);
    EXPECT_EQ(pointer_at(), std::pair(5, 5));
}

TEST_F(XTestSinkTest, HeldButtonsAreReleasedThroughTheSinkThatPressedThem) {
    auto s = sink();
    {
        backend::HeldInputGuard guard = backend::press_held_input(s, {0, 1}, {"shift"});
        ASSERT_EQ(s->send({step::Button{true, 0}, step::Button{true, 1}, step::Key{"shift", true}}), 3u);
        auto p = pointer();
        EXPECT_TRUE((p->mask & XCB_KEY_BUT_MASK_BUTTON_1) && (p->mask & XCB_KEY_BUT_MASK_BUTTON_3));
        EXPECT_TRUE(p->mask & XCB_KEY_BUT_MASK_SHIFT);
        EXPECT_EQ(backend::snapshot_held_input().buttons.size(), 2u);
    }  // dropped: released
    auto p = pointer();
    EXPECT_FALSE(p->mask & (XCB_KEY_BUT_MASK_BUTTON_1 | XCB_KEY_BUT_MASK_BUTTON_3 | XCB_KEY_BUT_MASK_SHIFT));
    EXPECT_TRUE(backend::snapshot_held_input().buttons.empty());
    EXPECT_TRUE(backend::snapshot_held_input().keys.empty());
}

TEST(PressedButtons, MaskOfTheButtonsTheStepsPress) {
    using wire::MouseButton;
    using wire::ScrollDirection;
    const KeymapSnapshot keymap;
    const std::pair<std::vector<InputStep>, uint16_t> cases[] = {
        {{step::Motion{1, 1}}, 0},
        {backend::click_steps(MouseButton::Left, 2), XCB_KEY_BUT_MASK_BUTTON_1},
        {backend::click_steps(MouseButton::Right, 1), XCB_KEY_BUT_MASK_BUTTON_3},
        {backend::click_steps(MouseButton::Middle, 1), XCB_KEY_BUT_MASK_BUTTON_2},
        {{backend::wheel_step(ScrollDirection::Up, 3)}, XCB_KEY_BUT_MASK_BUTTON_4},
        {{backend::wheel_step(ScrollDirection::Down, 1)}, XCB_KEY_BUT_MASK_BUTTON_5},
        // The horizontal wheel's buttons 6 and 7 have no bit in the state.
        {{backend::wheel_step(ScrollDirection::Left, 1), backend::wheel_step(ScrollDirection::Right, 1)}, 0},
        {{step::Button{false, 0}}, 0},
    };
    for (const auto& [steps, mask] : cases) EXPECT_EQ(pressed_button_mask(keymap, steps), mask);
}

// A client with a synchronous button grab on its window (as a window
// manager's click-to-focus grab on its frame) freezes the pointer at the
// press: the click reached the server, yet its button stays down until the
// grabber lets events go.
TEST_F(XTestSinkTest, AClickHeldByAGrabKeepsItsButtonDown) {
    test_support::TestClient grabber(server_->display());
    xcb_window_t w = grabber.create_window(grabber.root(), 0, 0, 100, 100);
    grabber.map(w);
    xcb_grab_button(grabber.connection(), 0, w, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_SYNC,
                    XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_BUTTON_INDEX_1, XCB_MOD_MASK_ANY);
    grabber.sync();
    c().sync();
    auto s = sink();
    std::vector<InputStep> click{step::Motion{50, 50}};
    for (const InputStep& st : backend::click_steps(wire::MouseButton::Left, 1)) click.push_back(st);
    ASSERT_EQ(s->send(click), 3u);
    EXPECT_FALSE(await_buttons_up(x(), XCB_KEY_BUT_MASK_BUTTON_1, std::chrono::milliseconds(100)));
    xcb_allow_events(grabber.connection(), XCB_ALLOW_ASYNC_POINTER, XCB_CURRENT_TIME);
    grabber.sync();
    EXPECT_TRUE(await_buttons_up(x(), XCB_KEY_BUT_MASK_BUTTON_1, std::chrono::milliseconds(10000)));
    EXPECT_TRUE(await_buttons_up(x(), 0, std::chrono::milliseconds(0)));
}

TEST_F(XTestMissingTest, NothingIsSent) {
    auto s = sink();
    EXPECT_EQ(s->send({step::Motion{20, 20}}), 0u);
    EXPECT_EQ(xcb_connection_has_error(x().connection.get()), 0);
    EXPECT_TRUE(sync_x11(x()));
    const XTestRecord motion{1, 6, 0, 1};
    EXPECT_EQ(send_fake_input(x(), {&motion, 1}), 0u);
}

}  // namespace
}  // namespace linux_backend::x11
