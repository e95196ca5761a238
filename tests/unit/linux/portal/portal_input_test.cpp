// Input through the portal: the Notify calls each step becomes, as the test
// portal logs them, the admission checks, the outcome table, and the drag,
// key chord and typing executors with failing calls, cancellation and the
// buttons and keys they must not leave pressed.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>

#include "backend/held_input.h"
#include "backend/input_outcome.h"
#include "linux/portal/consent.h"
#include "linux/portal/portal_input.h"
#include "linux/portal/portal_texts.h"
#include "support/portal_service.h"

namespace linux_backend::portal {
namespace {

namespace step = backend::step;
namespace action = wire::action;
using backend::InputStep;

constexpr const char* kSession = "/org/freedesktop/portal/desktop/session/1_1/t1";
const std::string kNote = std::string(texts::kLayoutNote);

// One logged Notify call in short: the member without "Notify", the
// arguments after the session and the options, "!" when it failed and "?"
// when the portal took it in without answering.
std::string describe(const nlohmann::json& call) {
    std::string member = call["member"].get<std::string>().substr(6);
    std::string out = member;
    const auto& args = call["args"];
    for (size_t i = 2; i < args.size(); ++i) out += " " + args[i].dump();
    if (call.contains("failed")) out += " !";
    if (call.contains("stalled")) out += " ?";
    return out;
}

class PortalInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = test_support::start_private_bus();
        portal_ = test_support::start_portal_service(bus_.address);
        auto s = connect_portal(test_support::bus_opener(bus_.address), 5000);
        if (!s) throw std::runtime_error("portal set-up failed: " + s.error());
        stream_.session = kSession;
        stream_.node = 42;
        stream_.keyboard = stream_.pointer = true;
        stream_.state = *s;
        stream_.window_width = 200;
        stream_.window_height = 100;
        sink_ = std::make_shared<PortalInputSink>(stream_);
    }

    // The Notify calls so far, in short.
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const nlohmann::json& c : portal_.calls()) {
            if (c["member"].get<std::string>().rfind("Notify", 0) == 0) out.push_back(describe(c));
        }
        return out;
    }

    static void expect_nothing_held() {
        const wire::HeldInputReport held = backend::snapshot_held_input();
        EXPECT_TRUE(held.buttons.empty());
        EXPECT_TRUE(held.keys.empty());
    }

    test_support::PrivateBus bus_;
    test_support::PortalService portal_;
    PortalStream stream_;
    std::shared_ptr<PortalInputSink> sink_;
};

TEST_F(PortalInputTest, EachStepIsOneNotifyCallInTheStreamsSession) {
    const std::vector<InputStep> steps{step::Motion{12, 34},     step::Button{true, 0}, step::Button{false, 1},
                                       step::Button{true, 2},    step::Wheel{3, false}, step::Wheel{3, true},
                                       step::Wheel{-2, false},   step::Key{"a", true},  step::Key{"f5", false},
                                       step::Key{"ctrl", true}};
    EXPECT_EQ(send_portal_steps(*sink_, steps), steps.size());
    EXPECT_EQ(sent(), (std::vector<std::string>{"PointerMotionAbsolute 42 12.0 34.0", "PointerButton 272 1",
                                                "PointerButton 273 0", "PointerButton 274 1",
                                                "PointerAxisDiscrete 0 -3", "PointerAxisDiscrete 1 3",
                                                "PointerAxisDiscrete 0 2", "KeyboardKeysym 97 1",
                                                "KeyboardKeysym 65474 0", "KeyboardKeysym 65507 1"}));
    for (const nlohmann::json& c : portal_.calls()) {
        if (c["member"].get<std::string>().rfind("Notify", 0) != 0) continue;
        EXPECT_EQ(c["args"][0], kSession);
        EXPECT_EQ(c["args"][1], nlohmann::json::object());
    }
}

TEST_F(PortalInputTest, DeliveryStopsAtTheFirstFailure) {
    // A key without a keysym is never sent.
    EXPECT_EQ(send_portal_steps(*sink_, {step::Motion{1, 1}, step::Key{"nosuchkey", true}, step::Motion{2, 2}}), 1u);
    EXPECT_EQ(sent(), (std::vector<std::string>{"PointerMotionAbsolute 42 1.0 1.0"}));

    portal_.set_fault("Notify", "fail_after", 1);
    EXPECT_EQ(send_portal_steps(*sink_, {step::Motion{3, 3}, step::Motion{4, 4}, step::Motion{5, 5}}), 1u);
    EXPECT_EQ(sent().size(), 3u);  // the third step was never tried
    EXPECT_EQ(sent().back(), "PointerMotionAbsolute 42 4.0 4.0 !");

    auto failed = notify_pointer_button(*stream_.state->connection, kSession, 272, 1);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text.rfind("portal_failed: NotifyPointerButton 失败：", 0), 0u) << failed->text;
    EXPECT_FALSE(failed->maybe_delivered);  // the portal refused it

    PortalStream bad = stream_;
    bad.session = "not/a path";
    PortalInputSink bad_sink(bad);
    const size_t before = sent().size();
    EXPECT_EQ(send_portal_steps(bad_sink, {step::Motion{1, 1}}), 0u);
    EXPECT_EQ(sent().size(), before);
    auto refused = notify_pointer_axis_discrete(*stream_.state->connection, "not/a path", 0, 1);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->text.rfind("portal_failed: 会话路径 not/a path 不合法：", 0), 0u) << refused->text;
}

TEST_F(PortalInputTest, KeyChordsPressModifiersInOrderAndReleaseWhatAPartialChordLeftDown) {
    struct Case {
        const char* name;
        std::string key;
        std::vector<std::string> modifiers;
        int fail_nth;  // 0: no failure
        wire::Dispatch dispatch;
        std::optional<std::string> reason;
        std::vector<std::string> calls;
    } cases[] = {
        {"a printable key carries the layout note", "A", {}, 0, wire::Dispatch::Unknown, kNote,
         {"KeyboardKeysym 97 1", "KeyboardKeysym 97 0"}},
        {"a function key is submitted", "F5", {}, 0, wire::Dispatch::Submitted, std::nullopt,
         {"KeyboardKeysym 65474 1", "KeyboardKeysym 65474 0"}},
        {"modifiers in order, released in reverse", "f5", {"ctrl", "shift"}, 0, wire::Dispatch::Submitted,
         std::nullopt,
         {"KeyboardKeysym 65507 1", "KeyboardKeysym 65505 1", "KeyboardKeysym 65474 1", "KeyboardKeysym 65474 0",
          "KeyboardKeysym 65505 0", "KeyboardKeysym 65507 0"}},
        {"the key's press fails: everything registered is released", "f5", {"ctrl", "shift"}, 3,
         wire::Dispatch::Unknown, "input_partial: 6 个输入事件中只有 2 个交给合成器，已发出的部分可能已生效",
         {"KeyboardKeysym 65507 1", "KeyboardKeysym 65505 1", "KeyboardKeysym 65474 1 !", "KeyboardKeysym 65474 0",
          "KeyboardKeysym 65505 0", "KeyboardKeysym 65507 0"}},
        {"nothing delivered", "tab", {}, 1, wire::Dispatch::NotDispatched,
         "input_blocked: 2 个输入事件均未交给合成器", {"KeyboardKeysym 65289 1 !", "KeyboardKeysym 65289 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portal_.clear_faults();
        const size_t before = sent().size();
        if (c.fail_nth != 0) portal_.set_fault("Notify", "fail_nth", c.fail_nth);
        auto r = portal_press_key(sink_, c.key, c.modifiers);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->dispatch, c.dispatch);
        EXPECT_EQ(r->reason, c.reason);
        const std::vector<std::string> all = sent();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.calls);
        expect_nothing_held();
    }
    auto unknown = portal_press_key(sink_, "NoSuchKey", {});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unknown_key: NoSuchKey");
}

TEST_F(PortalInputTest, TypingChecksBeforeEveryKeyAndDoesNotCountTheKeyBeforeAStop) {
    const std::string text(5, 'x');
    // The check says no at its n-th run (never when 0).
    auto no_at = [](int n, int& runs) -> StepCheck {
        return [n, &runs]() -> CheckResult {
            ++runs;
            if (runs == n) return std::string(texts::kNotForeground);
            return std::nullopt;
        };
    };
    const std::string lost(texts::kLostForeground);
    struct Case {
        const char* name;
        int no_at;
        size_t keys_sent;
        wire::Dispatch dispatch;
        std::string reason;
    } cases[] = {
        {"every check passes: one before each key and one after the last", 0, 5, wire::Dispatch::Unknown, kNote},
        {"no before the first key: nothing is sent", 1, 0, wire::Dispatch::NotDispatched,
         std::string(texts::kNotForeground)},
        {"no before the third key: the second is in doubt", 3, 2, wire::Dispatch::Unknown,
         lost + " · 已送达 1 / 5 个字符；第 2 个字符发出时焦点可能已移走，未计入"},
        {"no after the last key: the last is in doubt", 6, 5, wire::Dispatch::Unknown,
         lost + " · 已送达 4 / 5 个字符；第 5 个字符发出时焦点可能已移走，未计入"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = sent().size();
        int runs = 0;
        auto typed = portal_type_text(no_at(c.no_at, runs), sink_, text);
        EXPECT_EQ(typed.dispatch, c.dispatch);
        EXPECT_EQ(typed.reason, c.reason);
        EXPECT_EQ(sent().size() - before, 2 * c.keys_sent);
        EXPECT_EQ(runs, c.no_at == 0 ? 6 : c.no_at);
        expect_nothing_held();
    }
    // The check's own text names what it found.
    auto dialog = []() -> CheckResult { return std::string("consent_user_only: x"); };
    EXPECT_EQ(portal_type_text(dialog, sink_, text).reason, "consent_user_only: x");
}

TEST_F(PortalInputTest, KeyChordsAndPointerStepsStopAtACheckWithNothingLeftDown) {
    // The check says no at its n-th run.
    auto no_at = [](int n) -> StepCheck {
        auto runs = std::make_shared<int>(0);
        return [n, runs]() -> CheckResult {
            if (++*runs == n) return std::string(texts::kNotForeground);
            return std::nullopt;
        };
    };
    const std::string lost(texts::kLostForeground);
    const std::vector<InputStep> click{step::Motion{5, 6}, step::Button{true, 0}, step::Button{false, 0}};
    struct Case {
        const char* name;
        std::function<backend::ActionCallOutcome()> act;
        wire::Dispatch dispatch;
        std::string reason;
        std::vector<std::string> calls;
    } cases[] = {
        {"a chord checked before each press and after", [&] { return *portal_press_key(sink_, "f5", {"ctrl"}, no_at(0)); },
         wire::Dispatch::Submitted, "",
         {"KeyboardKeysym 65507 1", "KeyboardKeysym 65474 1", "KeyboardKeysym 65474 0", "KeyboardKeysym 65507 0"}},
        {"no before the first press: nothing sent", [&] { return *portal_press_key(sink_, "f5", {"ctrl"}, no_at(1)); },
         wire::Dispatch::NotDispatched, std::string(texts::kNotForeground), {}},
        {"no before the key: the modifier goes up",
         [&] { return *portal_press_key(sink_, "f5", {"ctrl"}, no_at(2)); }, wire::Dispatch::Unknown,
         lost + " · 组合键没有按完，已按下的键已松开", {"KeyboardKeysym 65507 1", "KeyboardKeysym 65507 0"}},
        {"no check after the chord: the key may have moved the focus itself",
         [&] { return *portal_press_key(sink_, "f5", {}, no_at(2)); }, wire::Dispatch::Submitted, "",
         {"KeyboardKeysym 65474 1", "KeyboardKeysym 65474 0"}},
        {"no before the motion: nothing sent", [&] { return pointer_outcome(send_pointer_steps(sink_, click, no_at(1)), 3); },
         wire::Dispatch::NotDispatched, std::string(texts::kNotForeground), {}},
        {"no before the press: the pointer only moved",
         [&] { return pointer_outcome(send_pointer_steps(sink_, click, no_at(2)), 3); }, wire::Dispatch::Unknown,
         lost + " · 3 个指针事件中已发出 1 个，已按下的按钮已松开", {"PointerMotionAbsolute 42 5.0 6.0"}},
        {"a release is never held back", [&] { return pointer_outcome(send_pointer_steps(sink_, click, no_at(3)), 3); },
         wire::Dispatch::Submitted, "",
         {"PointerMotionAbsolute 42 5.0 6.0", "PointerButton 272 1", "PointerButton 272 0"}},
        {"a drag stopped on its path: the button goes up",
         [&] { return *portal_drag(200, 100, sink_, 10, 20, wire::DragByOffset{5, 5}, {}, no_at(4)); },
         wire::Dispatch::Unknown, lost + " · 13 个指针事件中已发出 2 个，已按下的按钮已松开", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = sent().size();
        backend::ActionCallOutcome r = c.act();
        EXPECT_EQ(r.dispatch, c.dispatch);
        EXPECT_EQ(r.reason.value_or(""), c.reason);
        const std::vector<std::string> all = sent();
        const std::vector<std::string> calls(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        if (!c.calls.empty() || c.dispatch == wire::Dispatch::NotDispatched) {
            EXPECT_EQ(calls, c.calls);
        }
        expect_nothing_held();
    }
}

TEST_F(PortalInputTest, TypedCharactersBecomeLatinOneKeysyms) {
    auto yes = []() -> CheckResult { return std::nullopt; };
    auto controls = portal_type_text(yes, sink_, "\t\n");
    EXPECT_EQ(controls.dispatch, wire::Dispatch::Submitted);  // no printable character: no note
    EXPECT_EQ(controls.reason, std::nullopt);
    auto latin = portal_type_text(yes, sink_, "é ~");
    EXPECT_EQ(latin.reason, kNote);
    EXPECT_EQ(sent(), (std::vector<std::string>{"KeyboardKeysym 65289 1", "KeyboardKeysym 65289 0",
                                                "KeyboardKeysym 65293 1", "KeyboardKeysym 65293 0",
                                                "KeyboardKeysym 233 1", "KeyboardKeysym 233 0",
                                                "KeyboardKeysym 32 1", "KeyboardKeysym 32 0",
                                                "KeyboardKeysym 126 1", "KeyboardKeysym 126 0"}));
}

TEST_F(PortalInputTest, ADragMovesInTwelveStepsAndNeverLeavesTheButtonDown) {
    auto r = portal_drag(200, 100, sink_, 10, 20, wire::DragByOffset{120, 60}, {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dispatch, wire::Dispatch::Submitted);
    std::vector<std::string> want{"PointerMotionAbsolute 42 10.0 20.0", "PointerButton 272 1"};
    for (const backend::PathPoint& p : backend::drag_path(10, 20, 130, 80)) {
        want.push_back("PointerMotionAbsolute 42 " + std::to_string(p.x) + ".0 " + std::to_string(p.y) + ".0");
    }
    want.push_back("PointerButton 272 0");
    EXPECT_EQ(sent(), want);
    expect_nothing_held();
}

TEST_F(PortalInputTest, ADragIsRefusedCancelledOrStoppedWithTheButtonReleased) {
    struct Case {
        const char* name;
        int32_t dx, dy;
        int fail_nth;
        bool cancel;
        std::string failure;  // a refusal before anything is sent
        wire::Dispatch dispatch;
        std::string reason;
        std::vector<std::string> calls;
    } cases[] = {
        {"end on the right edge", 190, 0, 0, false, "drop_outside_window: 200,20", {}, "", {}},
        {"end above the window", 0, -21, 0, false, "drop_outside_window: 10,-1", {}, "", {}},
        {"an offset past the 32-bit range does not wrap", std::numeric_limits<int32_t>::max(), 0, 0, false,
         "drop_outside_window: 2147483657,20", {}, "", {}},
        {"cancelled before the first point", 5, 5, 0, true, "", wire::Dispatch::Unknown,
         "cancelled: 拖拽第 0 段 · 左键已释放",
         {"PointerMotionAbsolute 42 10.0 20.0", "PointerButton 272 1", "PointerButton 272 0"}},
        {"the first motion fails", 5, 5, 1, false, "", wire::Dispatch::NotDispatched,
         "input_blocked: 1 个输入事件均未交给合成器", {"PointerMotionAbsolute 42 10.0 20.0 !"}},
        {"the press fails", 5, 5, 2, false, "", wire::Dispatch::NotDispatched,
         "input_blocked: 按下事件未交给合成器，指针已位于起点",
         {"PointerMotionAbsolute 42 10.0 20.0", "PointerButton 272 1 !", "PointerButton 272 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portal_.clear_faults();
        const size_t before = sent().size();
        if (c.fail_nth != 0) portal_.set_fault("Notify", "fail_nth", c.fail_nth);
        auto r = portal_drag(200, 100, sink_, 10, 20, wire::DragByOffset{c.dx, c.dy}, [&] { return c.cancel; });
        const std::vector<std::string> all = sent();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.calls);
        expect_nothing_held();
        if (!c.failure.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.failure);
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->dispatch, c.dispatch);
        EXPECT_EQ(r->reason, c.reason);
    }

    // Points that do not arrive count against the outcome; the release still goes out.
    portal_.clear_faults();
    portal_.set_fault("Notify", "fail_nth", 5);
    auto partial = portal_drag(200, 100, sink_, 10, 20, wire::DragByOffset{5, 5}, {});
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->reason, "input_partial: 13 个输入事件中只有 12 个交给合成器，已发出的部分可能已生效");
    EXPECT_EQ(sent().back(), "PointerButton 272 0");
}

TEST_F(PortalInputTest, WhatMayBeDownIsCountedReportedHeldAndLetGoOfLater) {
    // A live session, through which parked releases are tried again; calls
    // that get no answer give up soon.
    lock_portal_state(*stream_.state)->session = PortalSession{kSession, {}, 3, false};
    stream_.state->connection->connection->set_call_timeout_ms(600);
    auto type = [this](const char* text) {
        return [this, text] { return portal_type_text({}, sink_, text); };
    };
    auto click = [this] {
        const std::vector<InputStep> steps{step::Motion{1, 1}, step::Button{true, 0}, step::Button{false, 0}};
        return portal_input_outcome(send_pointer_steps(sink_, steps).delivered, 3);
    };
    auto press_a = [this] { return portal_press_key(sink_, "a", {}).value(); };
    const std::string two_of_three = "input_partial: 3 个输入事件中只有 2 个交给合成器，已发出的部分可能已生效";
    struct Case {
        const char* name;
        const char* fault;
        int value;
        std::function<backend::ActionCallOutcome()> act;
        std::string reason;
        std::vector<std::string> calls;
        std::vector<std::string> held;  // as the "input" line names them
    } cases[] = {
        {"a typed key whose release never arrives", "fail_after", 3, type("ab"), kNote,
         {"KeyboardKeysym 97 1", "KeyboardKeysym 97 0", "KeyboardKeysym 98 1", "KeyboardKeysym 98 0 !",
          "KeyboardKeysym 98 0 !"},
         {"b"}},
        {"a typed key whose press got no answer", "stall_nth", 3, type("ab"), kNote,
         {"KeyboardKeysym 97 1", "KeyboardKeysym 97 0", "KeyboardKeysym 98 1 ?", "KeyboardKeysym 98 0"},
         {}},
        {"a click whose press got no answer", "stall_nth", 2, click, two_of_three,
         {"PointerMotionAbsolute 42 1.0 1.0", "PointerButton 272 1 ?", "PointerButton 272 0"}, {}},
        {"a click whose release never arrives", "fail_after", 2, click, two_of_three,
         {"PointerMotionAbsolute 42 1.0 1.0", "PointerButton 272 1", "PointerButton 272 0 !",
          "PointerButton 272 0 !"},
         {"left"}},
        {"a key whose release never arrives", "fail_after", 1, press_a,
         "input_partial: 2 个输入事件中只有 1 个交给合成器，已发出的部分可能已生效",
         {"KeyboardKeysym 97 1", "KeyboardKeysym 97 0 !", "KeyboardKeysym 97 0 !"}, {"a"}},
    };
    auto held = [] {
        const wire::HeldInputReport report = backend::snapshot_held_input();
        std::vector<std::string> all = report.buttons;
        all.insert(all.end(), report.keys.begin(), report.keys.end());
        return all;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portal_.clear_faults();
        portal_.set_fault("Notify", c.fault, c.value);
        const size_t before = sent().size();
        const backend::ActionCallOutcome outcome = c.act();
        EXPECT_EQ(outcome.dispatch, wire::Dispatch::Unknown);
        EXPECT_EQ(outcome.reason, c.reason);
        std::vector<std::string> calls = sent();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()), c.calls);
        EXPECT_EQ(held(), c.held);

        // Once the portal answers again, the next action lets go first.
        portal_.clear_faults();
        const size_t after = sent().size();
        retry_held_releases();
        calls = sent();
        EXPECT_EQ(calls.size() - after, c.held.empty() ? 0u : 1u);
        if (!c.held.empty()) {
            EXPECT_EQ(calls.back(), c.calls.back().substr(0, c.calls.back().size() - 2));  // without the " !"
        }
        expect_nothing_held();
    }

    // A session the portal has ended took its input with it: nothing is sent.
    portal_.set_fault("Notify", "fail_after", 1);
    press_a();
    EXPECT_EQ(held(), std::vector<std::string>{"a"});
    lock_portal_state(*stream_.state)->session.reset();
    portal_.clear_faults();
    const size_t before = sent().size();
    retry_held_releases();
    EXPECT_EQ(sent().size(), before);
    expect_nothing_held();
}

// ---- Checks without a portal ----

TEST(PortalInputChecks, TheRouteAdmitsOnlyWhatItCanCarryOut) {
    const std::string image_only = "pointer_by_image_only: 原生 Wayland 窗口的指针动作只接受按图定位的落点";
    struct Case {
        const char* name;
        wire::ActionSpec action;
        bool point;
        std::optional<std::string> want;
    } cases[] = {
        {"window kinds", action::MoveWindow{1, 2}, true,
         "window_action_unsupported: Wayland 下合成器不允许客户端激活、摆放或关闭其他窗口"},
        {"activate", action::Activate{}, false,
         "window_action_unsupported: Wayland 下合成器不允许客户端激活、摆放或关闭其他窗口"},
        {"click without a point", action::Click{wire::MouseButton::Left, 1}, false, image_only},
        {"click count 3", action::Click{wire::MouseButton::Left, 3}, true, "invalid_count: 3，只接受 1 或 2"},
        {"double click", action::Click{wire::MouseButton::Right, 2}, true, std::nullopt},
        {"drag to a ref", action::Drag{wire::DragToRef{"r"}}, true, image_only},
        {"drag by offset", action::Drag{wire::DragByOffset{1, 1}}, true, std::nullopt},
        {"hover", action::Hover{}, true, std::nullopt},
        {"wheel without a point", action::Wheel{wire::ScrollDirection::Up, 1}, false, image_only},
        {"empty text", action::TypeText{""}, false, "empty_text: 文字为空"},
        {"a carriage return", action::TypeText{"a\r\nb"}, false,
         "text_unsupported: 「\r」不在 Latin-1 范围内，Wayland 下没有能输入该字符的键盘布局；可改用 set_value"},
        {"beyond Latin-1", action::TypeText{"ab€"}, false,
         "text_unsupported: 「€」不在 Latin-1 范围内，Wayland 下没有能输入该字符的键盘布局；可改用 set_value"},
        {"a C1 control", action::TypeText{"\u0085"}, false,
         "text_unsupported: 「\u0085」不在 Latin-1 范围内，Wayland 下没有能输入该字符的键盘布局；可改用 set_value"},
        {"Latin-1 text", action::TypeText{"Grüße\tà tous\n"}, false, std::nullopt},
        {"unknown key", action::PressKey{"Hyper", {}}, false, "unknown_key: Hyper"},
        {"known key", action::PressKey{"Enter", {wire::KeyModifier::Ctrl}}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_portal_action(c.action, c.point), c.want);
    }
}

TEST(PortalInputChecks, OutcomesFollowTheDeliveredCount) {
    struct Case {
        uint32_t delivered, total;
        std::optional<std::string> note;
        wire::Dispatch dispatch;
        std::optional<std::string> reason;
    } cases[] = {
        {0, 3, std::nullopt, wire::Dispatch::NotDispatched, "input_blocked: 3 个输入事件均未交给合成器"},
        {0, 0, std::nullopt, wire::Dispatch::NotDispatched, "input_blocked: 0 个输入事件均未交给合成器"},
        {0, 2, "note", wire::Dispatch::NotDispatched, "input_blocked: 2 个输入事件均未交给合成器"},
        {1, 3, "note", wire::Dispatch::Unknown,
         "input_partial: 3 个输入事件中只有 1 个交给合成器，已发出的部分可能已生效"},
        {3, 3, "note", wire::Dispatch::Unknown, "note"},
        {3, 3, std::nullopt, wire::Dispatch::Submitted, std::nullopt},
    };
    for (const Case& c : cases) {
        const backend::ActionCallOutcome o = portal_input_outcome(c.delivered, c.total, c.note);
        EXPECT_EQ(o.dispatch, c.dispatch) << c.delivered << "/" << c.total;
        EXPECT_EQ(o.reason, c.reason);
        EXPECT_TRUE(o.returned);
        EXPECT_TRUE(o.windows.empty());
    }
}

TEST(PortalInputChecks, ForegroundAndFocusRefusals) {
    EXPECT_EQ(check_portal_foreground([]() -> linux_backend::TextResult { return true; }), std::nullopt);
    EXPECT_EQ(check_portal_foreground([]() -> linux_backend::TextResult { return false; }),
              "not_foreground: 目标窗口不是活动窗口；Wayland 下无法替用户切换窗口，请用户先切换到该窗口");
    EXPECT_EQ(check_portal_foreground([]() -> linux_backend::TextResult { return wire::err(std::string("x")); }),
              "x");
    EXPECT_EQ(check_keyboard_focus(std::nullopt), std::nullopt);
}

TEST(PortalInputChecks, WheelTurnsKeepTheirSignAndRange) {
    using wire::ScrollDirection;
    EXPECT_EQ(backend::wheel_step(ScrollDirection::Up, 0), InputStep(step::Wheel{1, false}));
    EXPECT_EQ(backend::wheel_step(ScrollDirection::Down, 3), InputStep(step::Wheel{-3, false}));
    EXPECT_EQ(backend::wheel_step(ScrollDirection::Left, 2), InputStep(step::Wheel{-2, true}));
    EXPECT_EQ(backend::wheel_step(ScrollDirection::Up, 4294967295u),
              InputStep(step::Wheel{std::numeric_limits<int32_t>::max(), false}));
}

}  // namespace
}  // namespace linux_backend::portal
