// Key names and keysyms, key chords, drag paths, input outcomes and the XTEST
// records of input steps.
#include <gtest/gtest.h>

#include <limits>

#include "backend/input_outcome.h"
#include "backend/key_names.h"
#include "linux/x11/sink/xtest_records.h"

namespace {

using backend::InputStep;
namespace step = backend::step;
using linux_backend::x11::KeymapSnapshot;
using linux_backend::x11::XTestRecord;

TEST(KeyNames, NormalizeAndKeysym) {
    struct Case {
        const char* given;
        std::optional<std::string> name;
        std::optional<uint32_t> keysym;
    };
    const Case cases[] = {
        {"a", "a", 0x61},          {"Z", "z", 0x7A},          {"7", "7", 0x37},
        {"F5", "f5", 0xFFC2},      {"f1", "f1", 0xFFBE},      {"f24", "f24", 0xFFD5},
        {"Page_Down", "page_down", 0xFF56},                   {"ENTER", "enter", 0xFF0D},
        {"quote", "quote", 0x27},  {"delete", "delete", 0xFFFF},
        {"f05", std::nullopt, std::nullopt}, {"f+5", std::nullopt, std::nullopt},
        {"f25", std::nullopt, std::nullopt}, {"f0", std::nullopt, std::nullopt},
        {"ctrl", std::nullopt, std::nullopt}, {"", std::nullopt, std::nullopt},
        {"ab", std::nullopt, std::nullopt},   {"É", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        auto name = backend::normalize_key_name(c.given);
        EXPECT_EQ(name, c.name) << c.given;
        if (name) {
            EXPECT_EQ(backend::key_name_to_keysym(*name), c.keysym) << c.given;
        }
    }
    // Modifiers have keysyms but are no key names; "meta" is Super_L.
    const std::pair<const char*, uint32_t> modifiers[] = {
        {"ctrl", 0xFFE3}, {"alt", 0xFFE9}, {"shift", 0xFFE1}, {"meta", 0xFFEB}};
    for (const auto& [name, keysym] : modifiers) EXPECT_EQ(backend::key_name_to_keysym(name), keysym);
    // The lookup itself expects lower-cased names.
    EXPECT_EQ(backend::key_name_to_keysym("A"), std::nullopt);
    EXPECT_EQ(backend::key_name_to_keysym("F5"), std::nullopt);
}

TEST(KeyNames, ModifiersAndChords) {
    using wire::KeyModifier;
    EXPECT_EQ(backend::modifier_names({KeyModifier::Shift, KeyModifier::Ctrl, KeyModifier::Meta, KeyModifier::Shift}),
              (std::vector<std::string>{"shift", "ctrl", "meta", "shift"}));
    EXPECT_EQ(backend::key_chord_steps("a", {"ctrl", "shift"}),
              (std::vector<InputStep>{step::Key{"ctrl", true}, step::Key{"shift", true}, step::Key{"a", true},
                                      step::Key{"a", false}, step::Key{"shift", false}, step::Key{"ctrl", false}}));
    EXPECT_EQ(backend::key_chord_steps("tab", {}),
              (std::vector<InputStep>{step::Key{"tab", true}, step::Key{"tab", false}}));
}

TEST(DragPath, TwelvePointsRoundedHalfAwayFromZero) {
    const int32_t xs[] = {8, 17, 25, 33, 42, 50, 58, 67, 75, 83, 92, 100};
    auto right = backend::drag_path(0, 0, 100, 0);
    auto left = backend::drag_path(0, 0, -100, 0);
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(right[i], (backend::PathPoint{xs[i], 0})) << i;
        EXPECT_EQ(left[i], (backend::PathPoint{-xs[i], 0})) << i;
    }
    // Ends at opposite extremes: no overflow, the path stays monotonic and
    // ends exactly at the end point.
    constexpr int32_t lo = std::numeric_limits<int32_t>::min();
    constexpr int32_t hi = std::numeric_limits<int32_t>::max();
    auto wide = backend::drag_path(lo, hi, hi, lo);
    EXPECT_EQ(wide[11], (backend::PathPoint{hi, lo}));
    for (size_t i = 1; i < 12; ++i) {
        EXPECT_GT(wide[i].x, wide[i - 1].x) << i;
        EXPECT_LT(wide[i].y, wide[i - 1].y) << i;
    }
    EXPECT_GT(wide[5].x, -2);  // halfway is about 0
    EXPECT_LT(wide[5].x, 2);
}

TEST(InputOutcome, Table) {
    using wire::Dispatch;
    struct Case {
        uint32_t delivered, total;
        Dispatch dispatch;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {0, 5, Dispatch::NotDispatched,
         "input_blocked: 5 个输入事件均未送达目标窗口，目标窗口的进程完整性可能高于 Vorlix"},
        {0, 0, Dispatch::NotDispatched,
         "input_blocked: 0 个输入事件均未送达目标窗口，目标窗口的进程完整性可能高于 Vorlix"},
        {3, 5, Dispatch::Unknown, "input_partial: 5 个输入事件中只发出了 3 个，已发出的部分可能已生效"},
        {5, 5, Dispatch::Submitted, std::nullopt},
        {6, 5, Dispatch::Submitted, std::nullopt},
    };
    for (const Case& c : cases) {
        auto outcome = backend::input_outcome(c.delivered, c.total);
        EXPECT_EQ(outcome.dispatch, c.dispatch) << c.delivered << "/" << c.total;
        EXPECT_EQ(outcome.reason, c.reason) << c.delivered << "/" << c.total;
    }
}

KeymapSnapshot small_keymap() {
    // Keycodes 8..11, two keysyms each: a/A, 1/exclam, F5, and "!" only shifted.
    KeymapSnapshot k;
    k.min_keycode = 8;
    k.keysyms_per_keycode = 2;
    k.keysyms = {0x61, 0x41, 0x31, 0x21, 0xFFC2, 0, 0xFFE3};  // last row is short
    return k;
}

TEST(XTestRecords, StepsToRecords) {
    const KeymapSnapshot k = small_keymap();
    struct Case {
        const char* what;
        InputStep step;
        std::optional<std::vector<XTestRecord>> records;
    };
    const Case cases[] = {
        {"motion", step::Motion{10, -20}, std::vector<XTestRecord>{{10, 6, 0, -20}}},
        {"motion clamped", step::Motion{40000, -40000}, std::vector<XTestRecord>{{32767, 6, 0, -32768}}},
        {"left press", step::Button{true, 0}, std::vector<XTestRecord>{{0, 4, 1, 0}}},
        {"right release", step::Button{false, 1}, std::vector<XTestRecord>{{0, 5, 3, 0}}},
        {"middle press", step::Button{true, 2}, std::vector<XTestRecord>{{0, 4, 2, 0}}},
        {"wheel up 3", step::Wheel{3, false},
         std::vector<XTestRecord>{{0, 4, 4, 0}, {0, 5, 4, 0}, {0, 4, 4, 0}, {0, 5, 4, 0}, {0, 4, 4, 0}, {0, 5, 4, 0}}},
        {"wheel left 2", step::Wheel{-2, true},
         std::vector<XTestRecord>{{0, 4, 6, 0}, {0, 5, 6, 0}, {0, 4, 6, 0}, {0, 5, 6, 0}}},
        {"wheel down 1", step::Wheel{-1, false}, std::vector<XTestRecord>{{0, 4, 5, 0}, {0, 5, 5, 0}}},
        {"wheel right 1", step::Wheel{1, true}, std::vector<XTestRecord>{{0, 4, 7, 0}, {0, 5, 7, 0}}},
        {"wheel 0", step::Wheel{0, false}, std::vector<XTestRecord>{}},
        {"key a", step::Key{"a", true}, std::vector<XTestRecord>{{0, 2, 8, 0}}},
        {"key f5", step::Key{"f5", false}, std::vector<XTestRecord>{{0, 3, 10, 0}}},
        {"key in a short last row", step::Key{"ctrl", true}, std::vector<XTestRecord>{{0, 2, 11, 0}}},
        {"key only shifted", step::Key{"quote", true}, std::nullopt},
        {"unknown name", step::Key{"nope", true}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(linux_backend::x11::xtest_records(k, c.step), c.records) << c.what;

    // The most negative wheel amount is planned without being written out.
    auto planned = linux_backend::x11::step_records(k, step::Wheel{std::numeric_limits<int32_t>::min(), false});
    ASSERT_TRUE(planned);
    EXPECT_EQ(planned->repeat, uint64_t{1} << 31);
    EXPECT_EQ(planned->size(), uint64_t{1} << 32);
}

TEST(XTestRecords, KeycodesMustFitEightBits) {
    KeymapSnapshot k;
    k.min_keycode = 250;
    k.keysyms_per_keycode = 1;
    k.keysyms = {1, 2, 3, 4, 5, 6, 7};  // rows 250..256
    EXPECT_EQ(linux_backend::x11::keysym_to_keycode(k, 6), 255);
    EXPECT_EQ(linux_backend::x11::keysym_to_keycode(k, 7), std::nullopt);
    EXPECT_EQ(linux_backend::x11::keysym_to_keycode(k, 99), std::nullopt);
    // A first match wins; only the first column counts.
    KeymapSnapshot dup = small_keymap();
    dup.keysyms = {0x61, 0x41, 0x61, 0x21};
    EXPECT_EQ(linux_backend::x11::keysym_to_keycode(dup, 0x61), 8);
    EXPECT_EQ(linux_backend::x11::keysym_to_keycode(dup, 0x21), std::nullopt);
}

}  // namespace
