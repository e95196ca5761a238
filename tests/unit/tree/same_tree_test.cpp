// Two reads of a window are the same when the reply would show the same of
// them; only the moment each was taken may differ.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "tree/same_tree.h"

namespace tree {
namespace {

wire::TreeObservation sample() {
    wire::TreeObservation t;
    t.window = -7;
    t.captured_at = 1000;
    t.window_enabled = true;
    t.node_count = 2;
    wire::NodeEntry frame;
    frame.ref = "w@1";
    frame.role = "frame";
    frame.name = "Editor";
    wire::NodeEntry edit;
    edit.ref = "w.0@2";
    edit.parent_ref = "w@1";
    edit.depth = 1;
    edit.role = "edit";
    edit.value = "The quick brown fox";
    edit.range = wire::RangeInfo{std::nan(""), 0, 1, std::nullopt, std::nullopt};
    edit.text = true;
    t.nodes = {frame, edit};
    return t;
}

TEST(SameTree, EveryShownFactCountsButTheTimeOfTheRead) {
    const wire::TreeObservation base = sample();
    wire::TreeObservation later = base;
    later.captured_at = 2000;
    EXPECT_TRUE(same_tree(base, later)) << "the moment of the read";
    EXPECT_TRUE(same_tree(base, base)) << "values that are no number";

    const std::pair<const char*, std::function<void(wire::TreeObservation&)>> changes[] = {
        {"a typed character", [](auto& t) { t.nodes[1].value = "The quick brown fox "; }},
        {"a new label", [](auto& t) { t.nodes[0].name = "Editor*"; }},
        {"a toggle", [](auto& t) { t.nodes[1].toggle = "on"; }},
        {"focus", [](auto& t) { t.nodes[1].focused = true; }},
        {"a moved rect", [](auto& t) { t.nodes[1].rect = wire::ScreenRect{1, 2, 3, 4}; }},
        {"a range value", [](auto& t) { t.nodes[1].range->value = 0.5; }},
        {"a node more", [](auto& t) { t.nodes.push_back(t.nodes[1]); }},
        {"the window disabled", [](auto& t) { t.window_enabled = false; }},
        {"a truncated read", [](auto& t) { t.completeness.complete = false; }},
    };
    for (const auto& [what, change] : changes) {
        wire::TreeObservation other = base;
        change(other);
        EXPECT_FALSE(same_tree(base, other)) << what;
        EXPECT_FALSE(same_tree(other, base)) << what;
    }
}

}  // namespace
}  // namespace tree
