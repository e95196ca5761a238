// Typing borrows keycodes and must leave the server's keyboard exactly as it
// found it: the core mapping and the whole XKB keymap (types, groups,
// symbols, actions, explicit components), on every way typing ends, on Xvfb's
// default keymap and on a two-group layout with AltGr levels. Another client
// counts the mapping notifications, which each client of the desktop pays for.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

// The XKB header names a member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdio>
#include <functional>

#include "linux/x11/sink/keyboard_x11.h"
#include "linux/x11/sink/xkb_keys.h"
#include "support/xvfb_test.h"

namespace linux_backend::x11 {
namespace {

using wire::Dispatch;
using Check = std::function<std::optional<std::string>()>;

TEST(XkbKeys, WireRoundTripAndShortBodies) {
    const std::vector<XkbKeySyms> keys = {
        {{0, 0, 0, 0}, 0, 0, {}},                           // a key without symbols
        {{1, 1, 0, 0}, 2, 2, {0x61, 0x41, 0x71, 0x51}},     // two groups of two levels
        one_level_key(0x01004E2D, 1),
    };
    std::vector<uint8_t> body = {0, 0, 0, 0, 1, 1, 1, 0};  // type 0: one level, one map entry with preserve
    body.resize(body.size() + 8 + 4);
    const std::vector<uint8_t> syms = key_syms_wire(keys);
    body.insert(body.end(), syms.begin(), syms.end());

    auto parsed = parse_get_map_body(body, 1, keys.size());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->type_levels, std::vector<uint8_t>{1});
    EXPECT_EQ(parsed->keys, keys);
    for (size_t cut : {size_t{1}, size_t{4}, size_t{13}}) {
        EXPECT_FALSE(parse_get_map_body(std::span(body).first(body.size() - cut), 1, keys.size())) << cut;
    }
    EXPECT_FALSE(parse_get_map_body(body, 1, keys.size() + 1));
}

// Each way typing can end, with how many of its characters reach the server.
struct EndCase {
    const char* name;
    int reach_fails_at;  // the n-th call of a check fails (0: never)
    int ping_fails_at;
    Dispatch dispatch;
    uint32_t delivered;
};

class KeymapRestoreTest : public test_support::XvfbTest {
protected:
    static void SetUpTestSuite() { start_server({}); }

    // The whole keymap as xkbcomp prints it, and the core mapping.
    std::string xkb_keymap() {
        std::string cmd = "xkbcomp -xkb " + server_->display() + " - 2>/dev/null";
        std::string out;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            ::pclose(p);
        }
        return out;
    }
    std::vector<uint32_t> core_keymap() { return read_keymap(x()).value().keysyms; }

    // Mapping notifications that a client without XKB has received since the
    // last call.
    size_t mapping_notifications() {
        c().sync();
        size_t n = 0;
        while (auto* e = xcb_poll_for_event(c().connection())) {
            if ((e->response_type & 0x7F) == XCB_MAPPING_NOTIFY) {
                n += reinterpret_cast<xcb_mapping_notify_event_t*>(e)->request == XCB_MAPPING_KEYBOARD;
            }
            free(e);
        }
        return n;
    }

    static Check failing_at(int n, int& calls, const char* text) {
        return [n, &calls, text]() -> std::optional<std::string> {
            if (++calls == n) return std::string(text);
            return std::nullopt;
        };
    }

    // Types three chunks' worth of distinct CJK characters along every path
    // and compares the keymap before and after.
    void check_every_ending(bool allow_xkb) {
        auto keymap = read_keymap(x());
        ASSERT_TRUE(keymap.ok());
        const size_t spare = spare_keycodes(keymap.value()).size();
        if (spare == 0) GTEST_SKIP() << "this keymap has no spare keycode";
        X11InputSink sink(x(), keymap.value());
        std::string text;
        const size_t chars = 2 * spare + 2;
        for (size_t i = 0; i < chars; ++i) {
            const char32_t c = 0x4E00 + static_cast<char32_t>(i);
            text += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (c & 0x3F))};
        }
        const auto all = static_cast<uint32_t>(chars);
        const auto first = static_cast<uint32_t>(spare);
        const EndCase cases[] = {
            {"done", 0, 0, Dispatch::Submitted, all},
            {"not foreground at the start", 1, 0, Dispatch::NotDispatched, 0},
            {"focus lost before the second chunk", 2, 0, Dispatch::Unknown, first},
            {"no answer after the first remap", 0, 1, Dispatch::NotDispatched, 0},
            {"no answer after the last keys", 0, 6, Dispatch::Unknown, all},
        };
        const std::string xkb_before = xkb_keymap();
        ASSERT_NE(xkb_before.find("xkb_symbols"), std::string::npos) << "xkbcomp gave no keymap";
        const std::vector<uint32_t> core_before = core_keymap();
        xcb_window_t w = c().create_window(c().root(), 0, 0, 50, 50);
        c().map(w);
        xcb_set_input_focus(c().connection(), XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
        // The first XTEST key switches the core keyboard over to the XTEST
        // device, which the server announces as a change of the whole map:
        // that happens before the cases, not in one of them.
        const Check ok = [] { return std::nullopt; };
        ASSERT_TRUE(type_text_x11(sink, "x", {ok, ok}, allow_xkb).ok());
        mapping_notifications();

        for (const EndCase& e : cases) {
            SCOPED_TRACE(e.name);
            int reach = 0, ping = 0;
            TypingChecks checks{failing_at(e.reach_fails_at, reach, "not_focused: 键盘焦点在窗口 0 上"),
                                failing_at(e.ping_fails_at, ping, "not_responding: x")};
            auto r = type_text_x11(sink, text, checks, allow_xkb);
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r.value().dispatch, e.dispatch) << r.value().reason.value_or("");
            if (e.dispatch != Dispatch::Submitted) {
                EXPECT_NE(r.value().reason->find(" · 已发送 " + std::to_string(e.delivered) + " / "), std::string::npos)
                    << *r.value().reason;
            }
            EXPECT_EQ(core_keymap(), core_before);
            if (allow_xkb) {
                EXPECT_EQ(xkb_keymap(), xkb_before);
            }
            // One change per chunk that remapped, one to give the keycodes
            // back. Every chunk remaps, then pings, checks and pings again:
            // a ping that fails at an odd call ended a chunk after its remap.
            const int remapped = reach + (e.ping_fails_at % 2 == 1 ? 1 : 0);
            const size_t notes = mapping_notifications();
            if (remapped == 0) {
                EXPECT_EQ(notes, 0u);
            } else if (allow_xkb) {
                EXPECT_GE(notes, 2u);
                EXPECT_LE(notes, static_cast<size_t>(remapped) + 1);
            }
        }
    }
};

TEST_F(KeymapRestoreTest, DefaultKeymapThroughXkb) { check_every_ending(true); }

// While a chunk is typed, the keys between the borrowed ones are exactly as
// they were, and a borrowed key holds its character at every level.
TEST_F(KeymapRestoreTest, KeysBetweenTheBorrowedOnesStayAsTheyWere) {
    auto keymap = read_keymap(x());
    ASSERT_TRUE(keymap.ok());
    const std::vector<uint8_t> spare = spare_keycodes(keymap.value());
    if (spare.size() < 2) GTEST_SKIP() << "this keymap has too few spare keycodes";
    ASSERT_TRUE(xkb_usable(x()));
    const uint8_t lo = spare.front();
    const uint8_t hi = spare.back();
    const std::optional<XkbKeyRange> before = read_xkb_keys(x(), lo, hi);
    ASSERT_TRUE(before);
    X11InputSink sink(x(), keymap.value());
    const Check ok = [] { return std::nullopt; };
    int pings = 0;
    const Check inspect = [&]() -> std::optional<std::string> {
        if (++pings != 1) return std::nullopt;  // right after the first remap
        const std::optional<XkbKeyRange> now = read_xkb_keys(x(), lo, hi);
        EXPECT_TRUE(now);
        if (!now) return std::nullopt;
        for (unsigned code = lo; code <= hi; ++code) {
            const auto k = static_cast<uint8_t>(code);
            if (k == spare[0]) {
                EXPECT_EQ(now->at(k), one_level_key(0x01004E00, before->type0_levels));
            } else if (k == spare[1]) {
                EXPECT_EQ(now->at(k), one_level_key(0x01004E01, before->type0_levels));
            } else {
                EXPECT_EQ(now->at(k), before->at(k)) << "keycode " << code;
            }
        }
        return std::nullopt;
    };
    auto r = type_text_x11(sink, "\u4e00\u4e01\u4e00", {ok, inspect});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().dispatch, Dispatch::Submitted);
    EXPECT_EQ(pings, 2);
    EXPECT_EQ(read_xkb_keys(x(), lo, hi)->keys, before->keys);
}

// Without XKB the core request is used, for the spare keycodes only: the
// core mapping comes back whole.
TEST_F(KeymapRestoreTest, DefaultKeymapThroughTheCoreRequest) { check_every_ending(false); }

class TwoGroupKeymapTest : public KeymapRestoreTest {
protected:
    static void SetUpTestSuite() {
        start_server({});
        if (!server_) return;
        const std::string cmd = "setxkbmap -display " + server_->display() + " -layout us,de 2>/dev/null";
        layout_set_ = std::system(cmd.c_str()) == 0;
    }
    static inline bool layout_set_ = false;
};

TEST_F(TwoGroupKeymapTest, UsAndGermanWithAltGrLevels) {
    ASSERT_TRUE(layout_set_) << "setxkbmap -layout us,de failed";
    const std::string keymap = xkb_keymap();
    ASSERT_NE(keymap.find("symbols[Group2]"), std::string::npos);
    ASSERT_NE(keymap.find("ISO_Level3_Shift"), std::string::npos);
    check_every_ending(true);
}

// Keys sent through XTEST come out in the layout of the XTEST keyboard; a
// group that a client locks reaches it with every other keyboard.
TEST_F(TwoGroupKeymapTest, TheLayoutTheKeysComeOutInIsRead) {
    ASSERT_TRUE(layout_set_) << "setxkbmap -layout us,de failed";
    ASSERT_TRUE(xkb_usable(x()));
    xcb_connection_t* conn = x().connection.get();
    for (uint8_t group : {1, 0}) {
        xcb_xkb_latch_lock_state(conn, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, group, 0, 0, 0);
        EXPECT_EQ(xkb_group(x()), group);
    }
}

// Another client switches the layout while typing runs, as desktops do on
// focus changes: afterwards the keyboard is the new layout, key for key, and
// the typing goes on to the end on the keycodes spare in it.
class LayoutSwitchTest : public KeymapRestoreTest {
protected:
    // The first line where two keymap dumps differ, or nothing.
    static std::string first_difference(const std::string& a, const std::string& b) {
        size_t start = 0;
        while (start < a.size() || start < b.size()) {
            const size_t ea = a.find('\n', start);
            const size_t eb = b.find('\n', start);
            const std::string la = a.substr(start, ea - start);
            const std::string lb = b.substr(start, eb - start);
            if (la != lb) return la + " | " + lb;
            if (ea == std::string::npos) break;
            start = ea + 1;
        }
        return a == b ? "" : "(lengths differ)";
    }
    static void SetUpTestSuite() { start_server({}); }
    bool set_layout(const std::string& layout) {
        const std::string cmd = "setxkbmap -display " + server_->display() + " -layout " + layout + " 2>/dev/null";
        return std::system(cmd.c_str()) == 0;
    }
};

TEST_F(LayoutSwitchTest, TheNewLayoutStaysKeyForKey) {
    struct Case {
        const char* from;
        const char* to;
        int at_ping;  // 1: after the first remap, before its keys; 2: after the first chunk's keys
        bool xkb = true;
    };
    const Case cases[] = {
        {"us", "de", 2}, {"de", "us", 1},        {"us", "us,de", 3},      {"us,de", "fr", 2},
        {"fr", "us", 4}, {"us", "de", 1},        {"us", "de", 2, false},  {"de", "us,de", 3, false},
    };
    xcb_window_t w = c().create_window(c().root(), 0, 0, 50, 50);
    c().map(w);
    xcb_set_input_focus(c().connection(), XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
    const Check ok = [] { return std::nullopt; };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.from) + " -> " + k.to + " at ping " + std::to_string(k.at_ping) +
                     (k.xkb ? "" : " through the core request"));
        ASSERT_TRUE(set_layout(k.from));
        auto keymap = read_keymap(x());
        ASSERT_TRUE(keymap.ok());
        const size_t spare = spare_keycodes(keymap.value()).size();
        ASSERT_GT(spare, 0u);
        X11InputSink sink(x(), keymap.value());
        std::string text;
        for (size_t i = 0; i < 3 * spare; ++i) {
            const char32_t ch = 0x4E00 + static_cast<char32_t>(i);
            text += {static_cast<char>(0xE0 | (ch >> 12)), static_cast<char>(0x80 | ((ch >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (ch & 0x3F))};
        }
        int pings = 0;
        bool switched = false;
        const Check ping = [&]() -> std::optional<std::string> {
            if (++pings == k.at_ping) switched = set_layout(k.to);
            return std::nullopt;
        };
        auto r = type_text_x11(sink, text, {ok, ping}, k.xkb);
        ASSERT_TRUE(switched);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value().dispatch, Dispatch::Submitted) << r.value().reason.value_or("");
        const std::string after = xkb_keymap();
        ASSERT_TRUE(set_layout(k.to));
        EXPECT_EQ(first_difference(after, xkb_keymap()), "");
    }
}

}  // namespace
}  // namespace linux_backend::x11
