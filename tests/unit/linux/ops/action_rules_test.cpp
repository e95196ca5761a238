// Rules of the background actions: numbers in messages, the range check,
// scroll arithmetic, text-selection offsets and the toggle loop.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

#include "linux/ops/action_rules.h"
#include "wire/float_text.h"

namespace linux_backend {
namespace {

using wire::ScrollDirection;
using wire::ScrollStep;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PlainDecimal, ShortestDigitsWithoutExponent) {
    const std::pair<double, const char*> cases[] = {
        {1, "1"},           {0.5, "0.5"},   {150, "150"},    {-0.5, "-0.5"},  {0, "0"},
        {-0.0, "-0"},       {1e21, "1000000000000000000000"}, {1.5e-7, "0.00000015"},
        {0.1 + 0.2, "0.30000000000000004"},                  {kInf, "inf"},   {-kInf, "-inf"},
        {kNaN, "NaN"},
    };
    for (auto [value, text] : cases) EXPECT_EQ(wire::plain_decimal_text(value), text);
}

TEST(CheckRangeValue, OnlyFiniteBoundsAreChecked) {
    const std::tuple<double, ValueRange, std::optional<std::string>> cases[] = {
        {150, {50, 0, 100, 1}, "out_of_range: 150，允许范围为 0 到 100"},
        {-0.25, {0, 0, 1.5, 0}, "out_of_range: -0.25，允许范围为 0 到 1.5"},
        {100, {0, 0, 100, 1}, std::nullopt},  // the bounds themselves pass
        {0, {0, 0, 100, 1}, std::nullopt},
        {1e9, {0, 0, kNaN, 1}, std::nullopt},
        {-1e9, {0, -kInf, 0, 1}, std::nullopt},
    };
    for (const auto& [value, range, refusal] : cases) EXPECT_EQ(check_range_value(value, range), refusal) << value;
}

TEST(Scroll, DirectionStepAndNewValue) {
    const ScrollBarInfo vertical{true, {}};
    EXPECT_EQ(check_scroll(std::nullopt, ScrollDirection::Down, ScrollStep::Line), "pattern_missing: 滚动条的 Value");
    EXPECT_EQ(check_scroll(vertical, ScrollDirection::Left, ScrollStep::Line), "not_scrollable: 该方向无法滚动");
    EXPECT_EQ(check_scroll(ScrollBarInfo{false, {}}, ScrollDirection::Up, ScrollStep::Line),
              "not_scrollable: 该方向无法滚动");
    EXPECT_EQ(check_scroll(vertical, ScrollDirection::Down, ScrollStep::Page),
              "page_step_unavailable: AT-SPI 的滚动条不提供页步长 · 改用 step=line 或 set_range_value");
    EXPECT_EQ(check_scroll(vertical, ScrollDirection::Up, ScrollStep::Line), std::nullopt);

    const std::string end = "not_scrollable: 已滚动到尽头";
    const std::string no_step = "line_step_unavailable: 该滚动条未提供步长 · 改用 set_range_value";
    const std::string bad_range = "not_scrollable: 滚动条的取值范围无效";
    const std::tuple<ValueRange, ScrollDirection, wire::Result<double>> cases[] = {
        {{10, 0, 100, 5}, ScrollDirection::Down, 15.0},
        {{10, 0, 100, 5}, ScrollDirection::Up, 5.0},
        {{98, 0, 100, 5}, ScrollDirection::Right, 100.0},  // clamped
        {{2, 0, 100, 5}, ScrollDirection::Left, 0.0},
        {{100, 0, 100, 5}, ScrollDirection::Down, wire::err(end)},
        {{0, 0, 100, 5}, ScrollDirection::Up, wire::err(end)},
        {{10, 0, 100, 0}, ScrollDirection::Down, wire::err(no_step)},
        {{10, 0, 100, -1}, ScrollDirection::Down, wire::err(no_step)},
        {{10, 0, 100, kNaN}, ScrollDirection::Down, wire::err(no_step)},
        // Ranges no clamp can be made of are refused, never clamped.
        {{10, 100, 0, 5}, ScrollDirection::Down, wire::err(bad_range)},
        {{10, kNaN, 100, 5}, ScrollDirection::Down, wire::err(bad_range)},
        {{kNaN, 0, 100, 5}, ScrollDirection::Down, wire::err(bad_range)},
    };
    for (const auto& [range, direction, expected] : cases) {
        EXPECT_EQ(scroll_line_value(range, direction), expected) << range.current << " " << range.minimum;
    }
}

TEST(TextSelection, ReadEndSaturatesAndStopsAtTheCount) {
    const uint32_t max = std::numeric_limits<uint32_t>::max();
    EXPECT_EQ(text_selection_read_end(2, 3, 100), 5);
    EXPECT_EQ(text_selection_read_end(2, 3, 4), 4);
    EXPECT_EQ(text_selection_read_end(max, max, 2147483647), 2147483647);
    EXPECT_EQ(text_selection_read_end(3000000000u, 0, 7), 7);
    EXPECT_EQ(text_selection_read_end(2, 3, -1), 5);  // a bogus count does not read the whole text
}

TEST(TextSelection, OffsetsFromUtf16Units) {
    using Offsets = std::pair<int32_t, int32_t>;
    const std::string text = "ab\xF0\x9F\x98\x80" "cd";  // "ab😀cd": 6 units, 5 characters
    const std::string refusal_2_1 = "out_of_range: 起点 2 长度 1 不在字符边界上，或超出文本的 6 个码元";
    const std::tuple<uint32_t, uint32_t, int32_t, std::string, wire::Result<Offsets>> cases[] = {
        {2, 2, 5, text, Offsets{2, 3}},
        {0, 6, 5, text, Offsets{0, 5}},
        {4, 0, 5, text, Offsets{3, 3}},
        {2, 1, 5, text, wire::err(refusal_2_1)},  // ends inside the pair
        {3, 1, 5, text, wire::err("out_of_range: 起点 3 长度 1 不在字符边界上，或超出文本的 6 个码元")},
        {5, 2, 5, text, wire::err("out_of_range: 起点 5 长度 2 不在字符边界上，或超出文本的 6 个码元")},
        // An application that counts UTF-16 units gets the host's offsets.
        {0, 4, 4, "ab\xF0\x9F\x98\x80", Offsets{0, 4}},
        {4294967295u, 1, 0, "", wire::err("out_of_range: 起点 4294967295 长度 1 不在字符边界上，或超出文本的 0 个码元")},
    };
    for (const auto& [start, length, asked, t, expected] : cases) {
        EXPECT_EQ(text_selection_offsets(start, length, asked, t), expected) << start << "+" << length;
    }
}

TEST(ToggleUntil, PressesUntilTheGoalAndTellsWhatMayHaveHappened) {
    using wire::ToggleState;
    using Outcome = backend::ActionCallOutcome;
    using Read = wire::Result<ToggleState>;
    using Press = wire::Result<Outcome>;
    const ToggleState on = ToggleState::On, off = ToggleState::Off, mixed = ToggleState::Indeterminate;
    const Outcome ok{};
    const Outcome pending{wire::Dispatch::Unknown, "call_pending", false, {}};
    const Press exhausted = wire::err(std::string("action_calls_exhausted: 8"));
    const Read unreadable = wire::err(std::string("provider_timeout: 读取复选状态失败：x"));
    struct Case {
        const char* what;
        ToggleState goal;
        std::vector<Read> reads;      // the first before any press, then one after each
        std::vector<Press> presses;   // what each press answers
        size_t pressed;               // presses made
        std::optional<std::string> refused;  // not dispatched with this text
        wire::Dispatch dispatch = wire::Dispatch::Submitted;
        std::optional<std::string> reason = std::nullopt;
    };
    const Case cases[] = {
        {"already there", on, {on}, {}, 0, "already_in_state: 该控件已处于 on"},
        {"unreadable at first", on, {unreadable}, {}, 0, unreadable.error()},
        {"one press", on, {off, on}, {ok}, 1, std::nullopt},
        {"tri-state: on, indeterminate, off", off, {on, mixed, off}, {ok, ok}, 2, std::nullopt},
        {"never moves", on, {off, off, off, off}, {ok, ok, ok}, 3, std::nullopt, wire::Dispatch::Unknown,
         "toggle_target_unreached: 切换 3 次后为 off，目标为 on"},
        {"the first press refused", on, {off}, {exhausted}, 1, "action_calls_exhausted: 8"},
        // After a press, something may have changed: never "not dispatched".
        {"a later press refused", off, {on, mixed}, {ok, exhausted}, 2, std::nullopt, wire::Dispatch::Unknown,
         "action_calls_exhausted: 8"},
        {"a press that did not return", on, {off}, {pending}, 1, std::nullopt, wire::Dispatch::Unknown,
         "call_pending"},
        {"unreadable after a press", on, {off, unreadable}, {ok}, 1, std::nullopt, wire::Dispatch::Unknown,
         "按下后无法读取状态：" + unreadable.error()},
    };
    for (const Case& k : cases) {
        std::deque<Read> reads(k.reads.begin(), k.reads.end());
        std::deque<Press> presses(k.presses.begin(), k.presses.end());
        size_t pressed = 0;
        std::optional<ToggleState> last;  // the state the latest read gave
        auto next_read = [&] {
            Read r = reads.front();
            reads.pop_front();
            if (r) last = *r;
            return r;
        };
        ActOutcome out = toggle_until(
            k.goal, next_read,
            [&] {
                ++pressed;
                Press p = presses.front();
                presses.pop_front();
                return p;
            },
            [&](ToggleState before) {
                // A read after a press waits for a change from the state the
                // press found.
                EXPECT_EQ(before, last) << k.what;
                return next_read();
            });
        EXPECT_EQ(pressed, k.pressed) << k.what;
        if (k.refused) {
            ASSERT_TRUE(std::holds_alternative<NotDispatched>(out)) << k.what;
            EXPECT_EQ(std::get<NotDispatched>(out).reason, *k.refused) << k.what;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Outcome>(out)) << k.what;
        const Outcome& o = std::get<Outcome>(out);
        EXPECT_EQ(o.dispatch, k.dispatch) << k.what;
        EXPECT_EQ(o.reason, k.reason) << k.what;
        EXPECT_EQ(o.returned, k.reason != "call_pending") << k.what;
        EXPECT_TRUE(reads.empty()) << k.what;
    }
}

}  // namespace
}  // namespace linux_backend
