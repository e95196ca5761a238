// Key chords and text typing over XTEST: the pure rules as tables, then what
// a private Xvfb sees, including the mapping given back after typing.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "backend/held_input.h"
#include "linux/x11/sink/borrowed_keys.h"
#include "linux/x11/sink/keyboard_x11.h"
#include "linux/x11/xcb_reply.h"
#include "support/xvfb_test.h"

namespace linux_backend::x11 {
namespace {

using wire::Dispatch;

const KeysReachCheck kReaches = [] { return std::optional<std::string>(); };

TEST(Typing, CharacterKeysyms) {
    const std::pair<char32_t, uint32_t> cases[] = {
        {U'\t', 0xFF09}, {U'\n', 0xFF0D}, {U'\r', 0xFF0D}, {U' ', 0x20},       {U'~', 0x7E},
        {U'\u00e9', 0xE9}, {U'\u00a0', 0xA0}, {U'\u4e2d', 0x01004E2D}, {U'\U0001F600', 0x0101F600},
        {U'\u007f', 0x0100007F},
    };
    for (const auto& [c, keysym] : cases) EXPECT_EQ(character_keysym(c), keysym) << static_cast<uint32_t>(c);
}

TEST(Typing, Chunks) {
    using Chunks = std::vector<std::pair<size_t, size_t>>;
    EXPECT_EQ(typing_chunks(U"abcdefabc", 5), (Chunks{{0, 5}, {5, 9}}));
    EXPECT_EQ(typing_chunks(U"abc", 2), (Chunks{{0, 2}, {2, 3}}));
    EXPECT_EQ(typing_chunks(std::u32string(100, U'x'), 1), (Chunks{{0, 48}, {48, 96}, {96, 100}}));
    EXPECT_EQ(typing_chunks(U"aab", 1), (Chunks{{0, 2}, {2, 3}}));
    EXPECT_EQ(typing_chunks(U"a", 0), Chunks{});
}

TEST(Typing, SpareKeycodes) {
    KeymapSnapshot k;
    k.min_keycode = 8;
    k.keysyms_per_keycode = 2;
    k.keysyms = {0, 0, 0x61, 0, 0, 0x41, 0, 0, 0};  // 8 spare, 9 and 10 taken, 11 spare, 12 short and spare
    EXPECT_EQ(spare_keycodes(k), (std::vector<uint8_t>{8, 11, 12}));
}

TEST(Typing, BorrowedKeysStayForTheWholeText) {
    using Changes = std::vector<KeycodeChange>;
    // Chunks "ab", "c", "a", "b" on two keycodes: a keysym on a key is not
    // placed again, and the keycode taken over is the one whose keysym comes
    // back last (b, not a, for the "c" chunk).
    BorrowedKeys keys({10, 11}, {'a', 'b', 'c', 'a', 'b'});
    EXPECT_EQ(keys.place(0, 2), (Changes{{10, 'a'}, {11, 'b'}}));
    EXPECT_EQ(keys.place(2, 3), (Changes{{11, 'c'}}));
    EXPECT_EQ(keys.place(3, 4), Changes{});
    EXPECT_EQ(keys.keycode_at(3), 10);
    EXPECT_EQ(keys.place(4, 5), (Changes{{10, 'b'}}));
    EXPECT_EQ(keys.keycode_at(4), 10);

    BorrowedKeys few({20, 21, 22}, {'x', 'x'});
    EXPECT_EQ(few.place(0, 2), (Changes{{20, 'x'}}));
}

TEST(Typing, ConsecutiveKeycodesShareOneRequest) {
    const std::vector<KeysymRun> runs = keysym_runs({{8, 1}, {9, 2}, {11, 3}, {255, 4}});
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].first, 8);
    EXPECT_EQ(runs[0].keysyms, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(runs[1].first, 11);
    EXPECT_EQ(runs[2].first, 255);
    EXPECT_EQ(runs[2].keysyms, std::vector<uint32_t>{4});
    EXPECT_TRUE(keysym_runs({}).empty());
}

class KeyboardTest : public test_support::XvfbTest {
protected:
    static void SetUpTestSuite() { start_server({}); }

    void SetUp() override {
        XvfbTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        auto keymap = read_keymap(x());
        ASSERT_TRUE(keymap.ok());
        sink_ = std::make_shared<X11InputSink>(x(), keymap.value());
    }

    // A focused window that collects the key presses it receives.
    xcb_window_t focused_window() {
        xcb_window_t w = c().create_window(c().root(), 0, 0, 100, 100);
        const uint32_t events = XCB_EVENT_MASK_KEY_PRESS;
        xcb_change_window_attributes(c().connection(), w, XCB_CW_EVENT_MASK, &events);
        c().map(w);
        xcb_set_input_focus(c().connection(), XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
        c().sync();
        return w;
    }
    size_t key_presses() {
        c().sync();
        size_t n = 0;
        while (auto* e = xcb_poll_for_event(c().connection())) {
            n += (e->response_type & 0x7F) == XCB_KEY_PRESS;
            free(e);
        }
        return n;
    }

    // Keyboard-mapping changes seen since the last call: every client gets
    // one MappingNotify per ChangeKeyboardMapping request. XKB may announce
    // the whole map once more on its own; that is not a request of ours.
    size_t mapping_changes() {
        const xcb_setup_t* setup = xcb_get_setup(c().connection());
        const int whole = setup->max_keycode - setup->min_keycode + 1;
        c().sync();
        size_t n = 0;
        while (auto* e = xcb_poll_for_event(c().connection())) {
            if ((e->response_type & 0x7F) == XCB_MAPPING_NOTIFY) {
                auto* m = reinterpret_cast<xcb_mapping_notify_event_t*>(e);
                n += m->request == XCB_MAPPING_KEYBOARD && m->count < whole;
            }
            free(e);
        }
        return n;
    }

    std::shared_ptr<X11InputSink> sink_;
};

TEST_F(KeyboardTest, PressKeyChordsAndRefusals) {
    focused_window();
    auto r = press_key_x11(sink_, "Tab", {"shift"}, kReaches);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().dispatch, Dispatch::Submitted);
    EXPECT_EQ(r.value().reason, std::nullopt);
    EXPECT_EQ(key_presses(), 2u);
    EXPECT_TRUE(backend::snapshot_held_input().keys.empty());

    EXPECT_EQ(press_key_x11(sink_, "Ctrl", {}, kReaches).error(), "unknown_key: Ctrl");
    // Keys that would go elsewhere are not sent, nor registered as held.
    const KeysReachCheck elsewhere = [] { return std::optional<std::string>("not_foreground: 7"); };
    EXPECT_EQ(press_key_x11(sink_, "a", {"ctrl"}, elsewhere).error(), "not_foreground: 7");
    EXPECT_TRUE(backend::snapshot_held_input().keys.empty());
    KeymapSnapshot without_f13 = sink_->keymap();
    for (uint32_t& k : without_f13.keysyms) {
        if (k == 0xFFCA) k = 0;
    }
    auto limited = std::make_shared<X11InputSink>(x(), without_f13);
    EXPECT_EQ(press_key_x11(limited, "F13", {"ctrl"}, kReaches).error(),
              "key_unmapped: 当前键盘映射中没有无需修饰键即可输入 f13 的键");
    EXPECT_EQ(key_presses(), 0u);
}

TEST_F(KeyboardTest, TypesAnyTextAndGivesTheKeycodesBack) {
    if (spare_keycodes(sink_->keymap()).empty()) GTEST_SKIP() << "this server's keymap has no spare keycode";
    focused_window();
    const std::string text = "héllo\n中😀 tab\tend";
    TypingChecks ok{[] { return std::nullopt; }, [] { return std::nullopt; }};
    auto r = type_text_x11(*sink_, text, ok);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().dispatch, Dispatch::Submitted);
    EXPECT_EQ(key_presses(), 16u);
    auto after = read_keymap(x());
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after.value().keysyms, sink_->keymap().keysyms);

    EXPECT_EQ(type_text_x11(*sink_, "", ok).error(), "empty_text: 文字为空");
    KeymapSnapshot full = sink_->keymap();
    for (uint32_t& k : full.keysyms) k = k == 0 ? 0x61 : k;
    X11InputSink no_spare(x(), full);
    EXPECT_EQ(type_text_x11(no_spare, "a", ok).error(),
              "no_spare_keycode: 键盘映射中没有空闲键码，无法输入文字");
}

TEST_F(KeyboardTest, ARepeatedCharacterIsMappedOnceForTheWholeText) {
    if (spare_keycodes(sink_->keymap()).empty()) GTEST_SKIP() << "this server's keymap has no spare keycode";
    focused_window();
    mapping_changes();
    TypingChecks ok{[] { return std::nullopt; }, [] { return std::nullopt; }};
    // Three chunks of one character: one change to map it, one to give it back.
    auto r = type_text_x11(*sink_, std::string(100, 'x'), ok);
    EXPECT_EQ(r.value().dispatch, Dispatch::Submitted);
    EXPECT_EQ(mapping_changes(), 2u);
    EXPECT_EQ(read_keymap(x()).value().keysyms, sink_->keymap().keysyms);
}

TEST_F(KeyboardTest, FocusLostBeforeTheSecondChunk) {
    if (spare_keycodes(sink_->keymap()).empty()) GTEST_SKIP() << "this server's keymap has no spare keycode";
    focused_window();
    int checks = 0;
    TypingChecks lose_focus{[&checks]() -> std::optional<std::string> {
                                if (++checks == 2) return std::string("focus_lost: 焦点已离开");
                                return std::nullopt;
                            },
                            [] { return std::nullopt; }};
    auto r = type_text_x11(*sink_, std::string(60, 'x'), lose_focus);
    const auto& outcome = r.value();
    EXPECT_EQ(outcome.dispatch, Dispatch::Unknown);
    EXPECT_EQ(outcome.reason, "focus_lost: 焦点已离开 · 已发送 48 / 60 个字符");
    EXPECT_EQ(key_presses(), 48u);
    auto after = read_keymap(x());
    EXPECT_EQ(after.value().keysyms, sink_->keymap().keysyms);

    checks = 1;  // lost before the first chunk: nothing typed
    r = type_text_x11(*sink_, "abc", lose_focus);
    EXPECT_EQ(r.value().dispatch, Dispatch::NotDispatched);
    EXPECT_EQ(r.value().reason, "focus_lost: 焦点已离开 · 已发送 0 / 3 个字符");
}

}  // namespace
}  // namespace linux_backend::x11
