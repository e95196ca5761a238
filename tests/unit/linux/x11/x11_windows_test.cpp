// Window records, the client list, transient chains, popup windows, target
// resolution and the watch on a target's windows against a private Xvfb. Test
// windows are made with raw xcb; the root's client list is set by the test in
// place of a window manager, except in the suite that runs openbox.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/res.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/fake_frame_source.h"
#include "support/test_processes.h"
#include "linux/target_resolution.h"
#include "linux/x11/window_watch.h"
#include "linux/x11/popup_windows.h"
#include "linux/x11/window_props.h"
#include "linux/x11/window_records.h"
#include "support/xvfb_test.h"

namespace linux_backend {
namespace {

using wire::ScreenRect;
using test_support::FakeError;
using test_support::FakeFrames;
using test_support::TestClient;
using test_support::XvfbServer;
using test_support::XvfbTest;
using x11::WindowRecord;

class X11WindowsTest : public XvfbTest {
protected:
    static void SetUpTestSuite() { start_server({}); }
};

TEST_F(X11WindowsTest, TitlesClassesAndProcessIds) {
    struct Case {
        const char* what;
        std::optional<std::string> net_wm_name, wm_name, wm_class;
        std::optional<std::string> pid_bytes;  // _NET_WM_PID as raw bytes (format 8)
        std::string title, class_name;
        uint32_t pid;  // 0 stands for this process, found through X-Resource
    };
    uint32_t pid4242 = 4242;
    std::string four(reinterpret_cast<const char*>(&pid4242), 4);
    const Case cases[] = {
        {"Latin-1 WM_NAME under an empty _NET_WM_NAME", "", "\xC9" "cole", std::nullopt, four,
         "\xC3\x89" "cole", "", 4242},
        {"_NET_WM_NAME first, invalid bytes replaced; a 2-byte pid falls back", "Ed\xFFit", "other",
         std::string("ed\0Ed\0", 6), std::string("\x01\x02", 2), "Ed\xEF\xBF\xBDit", "Ed", 0},
        {"nothing set", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "", "", 0},
        {"an instance piece alone", std::nullopt, "plain", std::string("inst\0", 5),
         four + "xy", "plain", "inst", 4242},
    };
    std::vector<xcb_window_t> ids;
    for (const Case& k : cases) {
        xcb_window_t w = top_level(0, 0, 50, 50);
        if (k.net_wm_name) set_title(w, *k.net_wm_name);
        if (k.wm_name) c().set_bytes(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, *k.wm_name);
        if (k.wm_class) c().set_bytes(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, *k.wm_class);
        if (k.pid_bytes) c().set_bytes(w, c().atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, *k.pid_bytes);
        ids.push_back(w);
    }
    // A vanished window in the middle of a batch leaves the others intact.
    xcb_window_t gone = top_level(0, 0, 10, 10);
    c().destroy(gone);
    ids.insert(ids.begin() + 1, gone);
    c().sync();

    auto records = x11::read_windows(x(), ids);
    ASSERT_EQ(records.size(), ids.size());
    EXPECT_FALSE(records[1]);
    records.erase(records.begin() + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        ASSERT_TRUE(records[i]);
        EXPECT_EQ(records[i]->title, cases[i].title);
        EXPECT_EQ(records[i]->class_name, cases[i].class_name);
        EXPECT_EQ(records[i]->pid, cases[i].pid == 0 ? static_cast<uint32_t>(::getpid()) : cases[i].pid);
    }
    EXPECT_FALSE(x11::read_window(x(), gone));
}

TEST_F(X11WindowsTest, MinimizedAndRectangles) {
    xcb_atom_t state = c().atom("_NET_WM_STATE");
    xcb_window_t unmapped = top_level(0, 0, 40, 40, false);
    xcb_window_t hidden = top_level(0, 0, 40, 40);
    c().set_card32(hidden, state, XCB_ATOM_ATOM,
                   {c().atom("_NET_WM_STATE_MAXIMIZED_VERT"), c().atom("_NET_WM_STATE_HIDDEN")});
    xcb_window_t maximized = top_level(0, 0, 40, 40);
    c().set_card32(maximized, state, XCB_ATOM_ATOM, {c().atom("_NET_WM_STATE_MAXIMIZED_VERT")});
    // Not reparented, with a border: the frame is the window itself.
    xcb_window_t bordered = c().create_window(c().root(), 40, 30, 200, 100, 3);
    c().map(bordered);
    // Reparented into a frame the way a window manager does it.
    xcb_window_t frame = top_level(100, 50, 302, 221);
    xcb_window_t client = c().create_window(frame, 1, 20, 300, 200);
    c().map(client);
    // Mapped inside an unmapped parent: unviewable.
    xcb_window_t hidden_frame = top_level(0, 0, 40, 40, false);
    xcb_window_t unviewable = c().create_window(hidden_frame, 0, 0, 10, 10);
    c().map(unviewable);
    c().sync();

    struct Case {
        const char* what;
        xcb_window_t window;
        bool minimized;
    };
    const Case cases[] = {{"unmapped", unmapped, true},        {"hidden", hidden, true},
                          {"maximized", maximized, false},     {"bordered", bordered, false},
                          {"reparented", client, false},       {"unviewable", unviewable, true}};
    for (const Case& k : cases) {
        auto r = x11::read_window(x(), k.window);
        ASSERT_TRUE(r) << k.what;
        EXPECT_EQ(r->minimized, k.minimized) << k.what;
    }

    auto b = x11::read_window(x(), bordered);
    EXPECT_EQ(b->client, (ScreenRect{43, 33, 200, 100}));
    EXPECT_EQ(b->frame, (x11::WindowFrame{{40, 30, 206, 106}, bordered, 3}));

    auto r = x11::read_window(x(), client);
    EXPECT_EQ(r->client, (ScreenRect{101, 70, 300, 200}));
    EXPECT_EQ(r->frame, (x11::WindowFrame{{100, 50, 302, 221}, frame, 0}));
    auto g = x11::window_geometry(x(), *r);
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(x11::format_geometry_token(g.value()), "100,50,302,221@96#0");
    EXPECT_EQ(x11::window_frame_rect(x(), client).value(), (ScreenRect{100, 50, 302, 221}));
    EXPECT_EQ(x11::window_frame_rect(x(), 0x7FFFFFF).error(),
              "target_lost: 读取窗口矩形失败");
}

TEST_F(X11WindowsTest, FrameWalkEndsAfterSixteenSteps) {
    // levels[k] lies k + 1 levels below the root.
    std::vector<xcb_window_t> levels;
    xcb_window_t parent = c().root();
    for (int depth = 1; depth <= 17; ++depth) {
        parent = c().create_window(parent, 1, 1, 20, 20);
        levels.push_back(parent);
    }
    c().sync();
    auto at16 = x11::read_window(x(), levels[15]);
    ASSERT_TRUE(at16 && at16->frame);
    EXPECT_EQ(at16->frame->window, levels[0]);
    auto at17 = x11::read_window(x(), levels[16]);
    ASSERT_TRUE(at17);
    EXPECT_FALSE(at17->frame);
    EXPECT_TRUE(at17->client);
    EXPECT_EQ(x11::window_geometry(x(), *at17).error(), "target_lost: 无法读取窗口几何");
}

TEST_F(X11WindowsTest, ClientListInStackingOrder) {
    EXPECT_EQ(client_windows(backend_).error(),
              "no_window_manager: 根窗口上没有 _NET_CLIENT_LIST_STACKING");

    xcb_window_t a = top_level(0, 0, 30, 30), b = top_level(0, 0, 30, 30), cc = top_level(0, 0, 30, 30);
    xcb_window_t untitled = top_level(0, 0, 30, 30);
    set_title(a, "A");
    set_title(b, "B");
    set_title(cc, "C");
    xcb_window_t gone = top_level(0, 0, 10, 10);
    c().destroy(gone);
    set_client_list({a, gone, b, untitled, cc});
    c().sync();

    auto listed = client_windows(backend_);
    ASSERT_TRUE(listed.ok());
    std::vector<uint32_t> order;
    for (const WindowRecord& w : listed.value()) order.push_back(w.window);
    EXPECT_EQ(order, (std::vector<uint32_t>{a, b, untitled, cc}));

    FakeFrames fake;
    fake.frames = {{{":1.9", "/org/a11y/atspi/accessible/3"}, "Palette", std::nullopt, 9}};
    auto entries = list_windows(backend_, fake.source());
    ASSERT_TRUE(entries.ok());
    std::vector<int64_t> wins;
    for (const auto& e : entries.value()) wins.push_back(e.window);
    EXPECT_EQ(wins, (std::vector<int64_t>{cc, b, a, frame_id(fake.frames[0].object)}));
}

// Window managers that keep only the plain client list, or none while they
// manage no window (xfwm4 does both), still have a client list.
TEST_F(X11WindowsTest, ClientListWithoutTheStackingOne) {
    const std::string missing = "no_window_manager: 根窗口上没有 _NET_CLIENT_LIST_STACKING";
    xcb_window_t a = top_level(0, 0, 30, 30), b = top_level(0, 0, 30, 30);
    xcb_window_t check = top_level(0, 0, 1, 1, false);
    xcb_window_t stale_check = top_level(0, 0, 1, 1, false);
    c().destroy(stale_check);
    const xcb_atom_t wm_check = c().atom("_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t supported = c().atom("_NET_SUPPORTED");
    struct Case {
        const char* what;
        std::optional<std::vector<xcb_window_t>> plain;  // _NET_CLIENT_LIST
        std::optional<xcb_window_t> checked;             // the root's check window
        bool check_names_itself;
        std::vector<xcb_atom_t> announced;               // _NET_SUPPORTED
        std::optional<std::vector<uint32_t>> expected;
    };
    const std::vector<Case> cases = {
        {"the plain list stands in", std::vector<xcb_window_t>{b, a}, std::nullopt, false, {}, std::vector<uint32_t>{b, a}},
        {"an empty plain list", std::vector<xcb_window_t>{}, std::nullopt, false, {}, std::vector<uint32_t>{}},
        {"a running manager with no clients", std::nullopt, check, true, {c().atom("_NET_CLIENT_LIST")},
         std::vector<uint32_t>{}},
        {"no list announced", std::nullopt, check, true, {c().atom("_NET_WM_NAME")}, std::nullopt},
        {"a check window that does not name itself", std::nullopt, check, false, {c().atom("_NET_CLIENT_LIST")},
         std::nullopt},
        {"a check window that is gone", std::nullopt, stale_check, false, {c().atom("_NET_CLIENT_LIST")},
         std::nullopt},
        {"nothing at all", std::nullopt, std::nullopt, false, {}, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        for (xcb_atom_t atom : {c().atom("_NET_CLIENT_LIST"), wm_check, supported}) {
            xcb_delete_property(c().connection(), c().root(), atom);
        }
        xcb_delete_property(c().connection(), check, wm_check);
        if (k.plain) c().set_card32(c().root(), c().atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, *k.plain);
        if (k.checked) c().set_card32(c().root(), wm_check, XCB_ATOM_WINDOW, {*k.checked});
        if (k.check_names_itself) c().set_card32(check, wm_check, XCB_ATOM_WINDOW, {check});
        if (!k.announced.empty()) c().set_card32(c().root(), supported, XCB_ATOM_ATOM, k.announced);
        c().sync();
        EXPECT_EQ(x11::client_list_ids(x()), k.expected);
        if (k.expected) {
            EXPECT_EQ(client_windows(backend_).value().size(), k.expected->size());
        } else {
            EXPECT_EQ(client_windows(backend_).error(), missing);
        }
    }
    // The stacking list, when there is one, is the list.
    set_client_list({a});
    c().set_card32(c().root(), c().atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, {b, a});
    c().sync();
    EXPECT_EQ(x11::client_list_ids(x()), std::vector<uint32_t>{a});
}

TEST_F(X11WindowsTest, TransientChainsWithCycleAndLimit) {
    // A cycle: p1 -> p2 -> p1.
    xcb_window_t p1 = c().create_window(c().root(), 0, 0, 10, 10, 0, true);
    xcb_window_t p2 = c().create_window(c().root(), 0, 0, 10, 10, 0, true);
    c().map(p1);
    set_transient_for(p1, p2);
    set_transient_for(p2, p1);
    // A chain of nine links: q -> w[0] -> ... -> w[8].
    std::vector<xcb_window_t> w(9);
    for (auto& win : w) win = top_level(0, 0, 10, 10, false);
    xcb_window_t q = c().create_window(c().root(), 5, 6, 10, 10, 0, true);
    c().map(q);
    set_transient_for(q, w[0]);
    for (size_t i = 0; i + 1 < w.size(); ++i) set_transient_for(w[i], w[i + 1]);
    c().sync();

    auto cycle = x11::transient_chain(x(), p1);
    EXPECT_EQ(cycle, (std::vector<xcb_window_t>{p2, p1, p2, p1, p2, p1, p2, p1}));
    EXPECT_EQ(x11::transient_owner(x(), p1), p1);
    EXPECT_EQ(x11::list_popup_windows(x(), p2).size(), 1u);

    auto chain = x11::transient_chain(x(), q);
    EXPECT_EQ(chain, std::vector<xcb_window_t>(w.begin(), w.begin() + 8));
    EXPECT_EQ(x11::transient_owner(x(), q), w[7]);
    EXPECT_EQ(x11::list_popup_windows(x(), w[7]),
              (std::vector<x11::PopupWindow>{{q, 5, 6, 10, 10}}));
    EXPECT_TRUE(x11::list_popup_windows(x(), w[8]).empty());
}

TEST_F(X11WindowsTest, PopupOfDialogBelongsToDialogAndMain) {
    xcb_window_t main = top_level(0, 0, 400, 300);
    xcb_window_t dialog = top_level(50, 50, 200, 100);
    set_transient_for(dialog, main);
    auto popup_of_dialog = [&](bool override_redirect, bool mapped) {
        xcb_window_t p = c().create_window(c().root(), 10, 20, 100, 50, 1, override_redirect);
        set_transient_for(p, dialog);
        if (mapped) c().map(p);
        return p;
    };
    xcb_window_t menu = popup_of_dialog(true, true);
    popup_of_dialog(true, false);   // closed menu
    popup_of_dialog(false, true);   // an ordinary window
    c().sync();

    std::vector<x11::PopupWindow> expected = {{menu, 10, 20, 102, 52}};
    EXPECT_EQ(x11::list_popup_windows(x(), dialog), expected);
    EXPECT_EQ(x11::list_popup_windows(x(), main), expected);
    EXPECT_EQ(x11::transient_owner(x(), menu), main);
    EXPECT_TRUE(x11::is_transient_for(x(), menu, dialog));
}

TEST_F(X11WindowsTest, ResolvesWindowsToFramesAndPopups) {
    xcb_window_t main = top_level(0, 0, 400, 300);
    xcb_window_t dialog = top_level(50, 50, 200, 100);
    xcb_window_t stray = top_level(600, 0, 100, 100);
    set_title(main, "Main");
    set_title(dialog, "Dialog");
    set_title(stray, "Stray");
    for (xcb_window_t w : {main, dialog, stray}) set_pid(w, 4242);
    set_transient_for(dialog, main);
    xcb_window_t menu = c().create_window(c().root(), 60, 70, 80, 90, 0, true);
    set_transient_for(menu, dialog);
    c().map(menu);
    set_client_list({main, dialog, stray});
    c().sync();

    FakeFrames fake;
    const std::string bus = ":1.5";
    fake.frames = {
        {{bus, "/main"}, "Main", ScreenRect{0, 0, 400, 300}, 4242},
        {{bus, "/dialog"}, "Dialog", ScreenRect{50, 50, 200, 100}, 4242},
        {{bus, "/menu"}, "", ScreenRect{60, 70, 80, 90}, 4242},
        {{bus, "/tooltip"}, "", ScreenRect{60, 70, 80, 90}, 4242},
        {{":1.6", "/palette"}, "Palette", std::nullopt, 77},
    };
    fake.first_child.insert_or_assign("/menu", true);  // the tooltip's child reports another parent
    fake.hint = "；hint";
    auto source = fake.source();

    for (xcb_window_t target : {dialog, main}) {
        auto resolved = resolve_target(backend_, source, target);
        ASSERT_TRUE(resolved.ok())
            << resolved.error().text;
        const auto& t = resolved.value();
        EXPECT_EQ(t.frame.path, target == dialog ? "/dialog" : "/main");
        EXPECT_EQ(t.window, target);
        EXPECT_EQ(t.pid, 4242u);
        ASSERT_EQ(t.popups.size(), 1u);
        EXPECT_EQ(t.popups[0].path, "/menu");
        EXPECT_EQ(t.popups[0].x, 60);
        EXPECT_EQ(t.popups[0].height, 90);
    }

    EXPECT_EQ(resolve_target(backend_, source, stray).error().text,
              "window_unassociated: 该窗口没有对应的无障碍 frame；hint");
    EXPECT_EQ(resolve_target(backend_, source, 4294967295).error().text,
              "target_lost: 窗口 4294967295 已不存在");
    fake.first_child.insert_or_assign("/menu", wire::err(FakeError{"读取父对象失败：gone"}));
    EXPECT_EQ(resolve_target(backend_, source, dialog).error().text,
              "读取父对象失败：gone");

    // A claimed frame is found by its id for reading, but not among the unclaimed.
    int64_t main_id = frame_id(fake.frames[0].object);
    EXPECT_EQ(resolve_target(backend_, source, main_id).value().frame.path, "/main");
    EXPECT_EQ(find_frame_by_id(backend_, source, main_id).error(),
              "target_lost: 编号 " + std::to_string(main_id) + " 的 frame 已不存在");
    auto palette = find_frame_by_id(backend_, source, frame_id(fake.frames[4].object));
    ASSERT_TRUE(palette.ok());
    const auto& choice = palette.value();
    EXPECT_EQ(choice.frames[choice.index].object.path, "/palette");

    // The window's own application does not answer: its time-out is the
    // answer, and no other application is asked for a look-alike frame.
    fake.timing_out[bus] = FakeError{"provider_timeout: 读取子节点失败：timed out"};
    fake.asked.clear();
    EXPECT_EQ(resolve_target(backend_, source, main).error().text,
              "provider_timeout: 读取子节点失败：timed out");
    EXPECT_EQ(fake.asked, (std::map<std::string, int>{{bus, 1}}));
    fake.timing_out.clear();

    // Two frames with the dialog's title and place: ambiguous.
    fake.frames.push_back({{":1.8", "/dialog2"}, "Dialog", ScreenRect{50, 50, 200, 100}, 4242});
    EXPECT_EQ(resolve_target(backend_, source, dialog).error().text,
              "window_unassociated: 该窗口的标题与位置对应 2 个无障碍 frame，无法判定是哪一个；"
              "窗口清单另外列出了这些 frame，请按它们的编号读取控件树");

    EXPECT_EQ(require_x11_window(backend_, dialog).value(), dialog);
    EXPECT_EQ(require_x11_window(backend_, main_id).error(),
              "window_unassociated: 该 frame 没有唯一对应的 X11 窗口，无法采图，也无法执行前台动作");
}

TEST_F(X11WindowsTest, WatchSeesTheTargetCloseAndNewWindowsOfItsProcess) {
    auto window = [&](uint32_t pid, std::string_view title) {
        xcb_window_t w = top_level(0, 0, 40, 40);
        set_pid(w, pid);
        set_title(w, title);
        return w;
    };
    xcb_window_t target = window(100, "target"), sibling = window(100, "sibling"), other = window(200, "other");
    set_client_list({target, sibling, other});
    c().sync();
    WindowWatch watch = watch_target_windows(&x(), target, 100);
    EXPECT_EQ(watch.known, (std::vector<uint32_t>{target, sibling}));
    WindowWatch no_pid = watch_target_windows(&x(), std::nullopt, 0);
    EXPECT_EQ(observe_target_change(watch), backend::TargetChange::None);

    xcb_window_t dialog = window(100, "dialog"), stranger = window(300, "stranger");
    set_client_list({target, sibling, stranger, other, dialog});
    c().sync();
    EXPECT_EQ(observe_target_change(watch), backend::TargetChange::NewWindow);
    // Without a pid nothing counts as new, and nothing is listed.
    EXPECT_EQ(observe_target_change(no_pid), backend::TargetChange::None);
    EXPECT_TRUE(blocking_windows(no_pid).empty());
    auto listed = blocking_windows(watch);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ((std::vector<bool>{listed[0].appeared, listed[1].appeared, listed[2].appeared}),
              (std::vector<bool>{false, false, true}));
    EXPECT_EQ(listed[2].window, dialog);
    EXPECT_EQ(listed[2].title, "dialog");
    EXPECT_EQ(listed[2].pid, 100u);

    // A closed target decides before a new window.
    set_client_list({sibling, dialog});
    c().sync();
    EXPECT_EQ(observe_target_change(watch), backend::TargetChange::Closed);

    // At most 16 windows, in client-list order.
    std::vector<xcb_window_t> many;
    for (int i = 0; i < 18; ++i) many.push_back(window(100, "w" + std::to_string(i)));
    set_client_list(many);
    c().sync();
    listed = blocking_windows(watch);
    ASSERT_EQ(listed.size(), 16u);
    EXPECT_EQ(listed.front().title, "w0");
    EXPECT_EQ(listed.back().title, "w15");

    // No client list, or no X11 connection: nothing observed.
    xcb_delete_property(c().connection(), c().root(), c().atom("_NET_CLIENT_LIST_STACKING"));
    c().sync();
    EXPECT_EQ(observe_target_change(watch), backend::TargetChange::None);
    EXPECT_TRUE(blocking_windows(watch).empty());
    WindowWatch no_x11 = watch_target_windows(nullptr, target, 100);
    EXPECT_TRUE(no_x11.known.empty());
    EXPECT_EQ(observe_target_change(no_x11), backend::TargetChange::None);
}

// A real window manager: openbox keeps _NET_CLIENT_LIST_STACKING on the root
// while it runs, empty when it manages no window. It is started once the
// test's window is mapped, which it then manages from the start (a window
// mapped while it starts may never be).
class X11OpenboxTest : public XvfbTest {
protected:
    static void SetUpTestSuite() { start_server({}); }
    // The root's properties belong to the window manager here.
    void TearDown() override {
        wm_.reset();
        client_.reset();
    }

    void start_openbox() {
        wm_ = test_support::ChildProcess::start(
            {"/usr/bin/env", "DISPLAY=" + server_->display(), "NO_AT_BRIDGE=1", "openbox", "--sm-disable"}, true);
    }
    static bool eventually(const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    std::unique_ptr<test_support::ChildProcess> wm_;
};

TEST_F(X11OpenboxTest, TheLastWindowGoneLeavesAnEmptyListNotAMissingWindowManager) {
    const std::string missing = "no_window_manager: 根窗口上没有 _NET_CLIENT_LIST_STACKING";
    EXPECT_EQ(client_windows_failure(backend_), missing);
    xcb_window_t last = top_level(10, 10, 200, 100);
    set_title(last, "Last");
    set_pid(last, 4242);
    c().sync();
    start_openbox();
    ASSERT_TRUE(eventually([&] { return x11::is_client_listed(x(), last) == true; }));
    FakeFrames fake;
    fake.frames = {{{":1.5", "/last"}, "Last", std::nullopt, 4242},
                   {{":1.6", "/palette"}, "Palette", std::nullopt, 77}};
    auto source = fake.source();
    ASSERT_EQ(resolve_target(backend_, source, last).value().frame.path, "/last");
    WindowWatch watch = watch_target_windows(&x(), last, 4242);

    c().destroy(last);
    c().sync();
    ASSERT_TRUE(eventually([&] { return x11::is_client_listed(x(), last) == false; }));
    EXPECT_EQ(x11::client_list_ids(x()), std::vector<uint32_t>{});
    EXPECT_EQ(client_windows(backend_).value().size(), 0u);
    EXPECT_EQ(client_windows_failure(backend_), std::nullopt);
    EXPECT_EQ(observe_target_change(watch), backend::TargetChange::Closed);
    // The window is lost like any closed window; the frames are still listed.
    EXPECT_EQ(resolve_target(backend_, source, last).error().text,
              "target_lost: 窗口 " + std::to_string(last) + " 已不存在");
    auto entries = list_windows(backend_, source);
    ASSERT_TRUE(entries.ok());
    std::vector<int64_t> wins;
    for (const auto& e : entries.value()) wins.push_back(e.window);
    EXPECT_EQ(wins, (std::vector<int64_t>{frame_id(fake.frames[0].object), frame_id(fake.frames[1].object)}));
    EXPECT_EQ(require_x11_window(backend_, wins[1]).error(),
              "window_unassociated: 该 frame 没有唯一对应的 X11 窗口，无法采图，也无法执行前台动作");

    // Only a root without a client list, and without a running manager, has
    // no window manager.
    wm_->kill_now();
    xcb_delete_property(c().connection(), c().root(), c().atom("_NET_CLIENT_LIST_STACKING"));
    xcb_delete_property(c().connection(), c().root(), c().atom("_NET_CLIENT_LIST"));
    c().sync();
    EXPECT_EQ(x11::client_list_ids(x()), std::nullopt);
    EXPECT_EQ(client_windows(backend_).error(), missing);
    EXPECT_EQ(client_windows_failure(backend_), missing);
    EXPECT_EQ(resolve_target(backend_, source, last).error().text, missing);
    EXPECT_EQ(list_windows(backend_, source).value().size(), 2u);
    EXPECT_EQ(require_x11_window(backend_, wins[1]).error(),
              "window_unassociated: 该 frame 没有唯一对应的 X11 窗口，无法采图，也无法执行前台动作；" + missing);
}

// A server without X-Resource: asking it anyway would close the connection.
class X11WithoutResourcesTest : public XvfbTest {
protected:
    static void SetUpTestSuite() { start_server({"-extension", "X-Resource"}); }
};

TEST_F(X11WithoutResourcesTest, ShortPidGivesZeroAndKeepsTheConnection) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(x().connection.get(), &xcb_res_id);
    ASSERT_TRUE(ext != nullptr && !ext->present);

    xcb_window_t w = top_level(0, 0, 30, 30);
    c().set_bytes(w, c().atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, std::string("\x01\x02", 2));
    set_title(w, "short pid");
    xcb_window_t other = top_level(0, 0, 30, 30);
    set_title(other, "later");
    c().sync();

    auto r = x11::read_window(x(), w);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pid, 0u);
    EXPECT_EQ(r->title, "short pid");
    EXPECT_EQ(xcb_connection_has_error(x().connection.get()), 0);
    auto later = x11::read_window(x(), other);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->title, "later");
}

}  // namespace
}  // namespace linux_backend
