// Node facts to node entries: default actions, action lists, values, ranges,
// scroll bars, role names, refs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "linux/atspi/node_entry.h"
#include "linux/atspi/refs.h"
#include "wire/reply_encode.h"

namespace linux_backend {
namespace {

NodeProps props(Role role, std::initializer_list<State> states, std::initializer_list<Interface> ifaces = {},
                std::vector<std::string> actions = {}) {
    NodeProps p;
    p.role = role;
    for (State s : states) p.state.bits |= state_bit(s);
    for (Interface i : ifaces) p.interfaces.add(i);
    p.action_names = std::move(actions);
    return p;
}

std::string action_list(const std::vector<wire::ActionInfo>& actions) {
    std::string out;
    for (const auto& a : actions) {
        if (!out.empty()) out += ",";
        out += a.action;
        if (a.unavailable) out += "(" + *a.unavailable + ")";
    }
    return out;
}

TEST(DefaultAction, KindsAndIndices) {
    struct Case {
        const char* name;
        NodeProps p;
        DefaultActionKind kind;
        size_t index;
    };
    const Case cases[] = {
        {"click beats press", props(Role::Button, {}, {}, {"press", "click"}), DefaultActionKind::Invoke, 1},
        {"toggle any case", props(Role::CheckBox, {}, {}, {"Toggle"}), DefaultActionKind::Toggle, 0},
        {"check box without match", props(Role::CheckBox, {}, {}, {"poke"}), DefaultActionKind::None, 0},
        {"radio selects", props(Role::RadioButton, {}, {}, {"click"}), DefaultActionKind::Select, 0},
        {"expandable", props(Role::TreeItem, {State::Expandable}, {}, {"activate", "expand or contract"}),
         DefaultActionKind::Expand, 1},
        {"Swing tree node", props(Role::Text, {State::Expandable}, {}, {"toggleexpand"}), DefaultActionKind::Expand,
         0},
        {"Qt row toggles its selection, not its expansion",
         props(Role::TableCell, {State::Expandable, State::Selectable}, {}, {"Toggle"}), DefaultActionKind::None, 0},
        {"checkable state", props(Role::MenuItem, {State::Checkable}, {}, {"click"}), DefaultActionKind::Toggle, 0},
        {"selectable with empty action", props(Role::ListItem, {State::Selectable}, {}, {"x", ""}),
         DefaultActionKind::Select, 1},
        {"jump", props(Role::Link, {}, {}, {"jump"}), DefaultActionKind::Invoke, 0},
        {"nothing", props(Role::Label, {}), DefaultActionKind::None, 0},
    };
    for (const Case& c : cases) {
        DefaultAction d = default_action_kind(c.p);
        EXPECT_EQ(d.kind, c.kind) << c.name;
        if (c.kind != DefaultActionKind::None) {
            EXPECT_EQ(d.index, c.index) << c.name;
        }
    }
}

TEST(ExpanderClick, OnlyRowsOfViewsThatManageThemWithoutAnExpandAction) {
    auto row = [](Role role, std::initializer_list<State> states, std::vector<std::string> actions) {
        NodeProps p = props(role, states, {}, std::move(actions));
        p.rect = wire::ScreenRect{100, 40, 200, 14};
        return p;
    };
    NodeProps unplaced = row(Role::TableCell, {State::Expandable}, {"Toggle"});
    unplaced.rect.reset();
    struct Case {
        const char* name;
        NodeProps p;
        ParentFlags parent;
        bool expected;
    };
    const Case cases[] = {
        {"Qt tree row", row(Role::TableCell, {State::Expandable}, {"Toggle"}), kParentManagesDescendants, true},
        {"tree item without actions", row(Role::TreeItem, {State::Expandable}, {}), kParentManagesDescendants, true},
        {"leaf row", row(Role::TableCell, {}, {"Toggle"}), kParentManagesDescendants, false},
        {"row with its own expand action", row(Role::TreeItem, {State::Expandable}, {"expand or contract"}),
         kParentManagesDescendants, false},
        {"parent that keeps its rows", row(Role::TableCell, {State::Expandable}, {}), 0, false},
        {"expandable button", row(Role::Button, {State::Expandable}, {}), kParentManagesDescendants, false},
        {"row without extents", unplaced, kParentManagesDescendants, false},
    };
    for (const Case& c : cases) EXPECT_EQ(expands_by_expander_click(c.p, c.parent), c.expected) << c.name;
}

TEST(BackgroundActions, ListsInOrder) {
    NodeProps slider = props(Role::Slider, {}, {Interface::Value});
    NodeProps bar = props(Role::ScrollBar, {State::Vertical}, {Interface::Value});
    bar.value_range = ValueRange{0, 0, 0, 0};
    struct Case {
        const char* name;
        NodeProps p;
        ParentFlags parent;
        std::string expected;
    };
    const Case cases[] = {
        {"editable entry", props(Role::Text, {State::Editable}, {Interface::EditableText, Interface::Text}), 0,
         "set_value,select_text"},
        {"read-only entry", props(Role::Text, {State::Editable, State::ReadOnly}, {Interface::EditableText}), 0,
         "set_value(read_only)"},
        {"button", props(Role::Button, {}, {}, {"click"}), 0, "invoke"},
        {"slider", slider, 0, "set_range_value"},
        {"progress bar", props(Role::ProgressBar, {}, {Interface::Value}), 0, "set_range_value(read_only)"},
        {"check box", props(Role::CheckBox, {}, {}, {"Toggle"}), 0, "set_toggle"},
        {"expander", props(Role::ToggleButton, {State::Expandable}, {}, {"activate"}), 0, "expand,collapse"},
        {"item in multi list", props(Role::ListItem, {State::Selectable}),
         kParentSelectionContainer | kParentMultiselectable, "select,add_to_selection,remove_from_selection"},
        {"item in single list", props(Role::ListItem, {State::Selectable}), kParentSelectionContainer, "select"},
        {"combo list item by default kind", props(Role::ListItem, {State::Selectable}, {}, {""}),
         kParentSelectionUnderCombo, "select"},
        {"radio in selection container", props(Role::RadioButton, {State::Selectable}, {}, {"click"}),
         kParentSelectionContainer, "select"},
        {"cell of a table that makes its cells afresh", props(Role::Text, {}),
         kParentSelectionContainer | kParentManagesDescendants, "select"},
        {"transient cell of a selection container", props(Role::TableCell, {State::Transient}),
         kParentSelectionContainer, "select"},
        {"unselectable item of an ordinary selection container", props(Role::Text, {}), kParentSelectionContainer,
         ""},
        {"afresh child outside a selection container", props(Role::Text, {}), kParentManagesDescendants, ""},
        {"empty scroll bar", bar, 0, "set_range_value,scroll(not_scrollable)"},
        {"selectable label", props(Role::Label, {State::SelectableText}, {Interface::Text}), 0, "select_text"},
    };
    for (const Case& c : cases) EXPECT_EQ(action_list(background_actions(c.p, c.parent)), c.expected) << c.name;
}

std::string entry_json(const NodeProps& p, WalkFlags flags, std::vector<uint64_t> path = {0},
                       ParentFlags parent = 0) {
    wire::JsonWriter w;
    wire::encode_tree_nodes(w, {build_node_entry(p, parent, path, ":1.5/o", flags)});
    return w.text();
}

TEST(BuildNodeEntry, ValuesRangesScrollAndFlags) {
    const WalkFlags all = kWalkIncludeValue | kWalkIncludeState;
    NodeProps label = props(Role::Label, {State::Enabled, State::Showing}, {Interface::Text});
    label.name = "Name";
    label.text = "  Name \n";
    EXPECT_EQ(entry_json(label, all).find("\"value\""), std::string::npos);
    label.text = "Other";
    EXPECT_NE(entry_json(label, all).find("\"value\":\"Other\""), std::string::npos);
    EXPECT_EQ(entry_json(label, kWalkIncludeState).find("\"value\""), std::string::npos);

    NodeProps entry = props(Role::Text, {}, {Interface::Text, Interface::EditableText});
    entry.text = "";
    EXPECT_NE(entry_json(entry, all).find("\"value\":\"\""), std::string::npos);

    NodeProps slider = props(Role::Slider, {State::Sensitive}, {Interface::Value});
    slider.value_range = ValueRange{5, 0, 10, 0};
    EXPECT_NE(entry_json(slider, all).find("\"range\":{\"value\":5.0,\"min\":0.0,\"max\":10.0}"), std::string::npos);
    slider.value_range->increment = 0.5;
    EXPECT_NE(entry_json(slider, all).find("\"smallChange\":0.5}"), std::string::npos);
    slider.value_range->current = std::nan("");
    EXPECT_EQ(entry_json(slider, all).find("\"range\""), std::string::npos);

    NodeProps bar = props(Role::ScrollBar, {State::Horizontal}, {Interface::Value});
    bar.value_range = ValueRange{25, 0, 50, 1};
    EXPECT_NE(entry_json(bar, all).find("\"scroll\":{\"horizontal\":50.0}"), std::string::npos);
    bar.value_range = ValueRange{0, 0, 0, 0};
    EXPECT_NE(entry_json(bar, all).find("\"scroll\":{}"), std::string::npos);

    // Focus is reported only when foreground actions may be listed.
    NodeProps focused = props(Role::Button, {State::Focused, State::Showing});
    focused.rect = wire::ScreenRect{1, 2, 3, 4};
    std::string plain = entry_json(focused, all);
    EXPECT_EQ(plain.find("focused"), std::string::npos);
    EXPECT_EQ(plain.find("rect"), std::string::npos);
    std::string fg = entry_json(focused, all | kWalkForeground | kWalkPointer | kWalkRects);
    EXPECT_NE(fg.find("\"focused\":true"), std::string::npos);
    EXPECT_NE(fg.find("{\"action\":\"click\",\"delivery\":[\"foreground\"]}"), std::string::npos);
    EXPECT_NE(fg.find("\"type_text\""), std::string::npos);
    EXPECT_EQ(fg.find("\"activate\""), std::string::npos);
    // Window actions belong to the frame root only.
    EXPECT_NE(entry_json(focused, all | kWalkForeground | kWalkWindow, {}).find("\"resize_window\""), std::string::npos);

    NodeProps radio = props(Role::RadioButton, {State::Checked}, {}, {"click"});
    std::string r = entry_json(radio, all);
    EXPECT_NE(r.find("\"selected\":true"), std::string::npos);
    EXPECT_EQ(r.find("\"toggle\""), std::string::npos);
    NodeProps check = props(Role::CheckBox, {State::Checked, State::Indeterminate}, {}, {"toggle"});
    EXPECT_NE(entry_json(check, all).find("\"toggle\":\"indeterminate\""), std::string::npos);
    EXPECT_EQ(entry_json(check, kWalkIncludeValue).find("\"toggle\""), std::string::npos);
    // Disabled and off screen are written, not left out.
    EXPECT_NE(entry_json(props(Role::Label, {}), all).find("\"enabled\":false,\"offscreen\":true"), std::string::npos);
}

TEST(RoleName, MappedAndAtspiNames) {
    const std::pair<Role, const char*> cases[] = {
        {Role::Button, "button"},         {Role::ToggleButton, "button"},
        {Role::Entry, "edit"},            {Role::Frame, "window"},
        {Role::TableCell, "data_item"},   {Role::AcceleratorLabel, "atspi_accelerator_label"},
        {Role::MathFraction, "atspi_math_fraction"}, {Role::CHART, "atspi_chart"},
        {Role::Application, "atspi_application"},    {Role::PushButtonMenu, "button"},
    };
    for (auto [role, name] : cases) EXPECT_EQ(role_name(role), name);
}

// 16 lower-case hexadecimal digits of FNV-1a 64 over `bytes`.
std::string fnv1a_hex(std::string_view bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

TEST(Refs, CheckTextAndParsing) {
    NodeProps button = props(Role::Button, {});
    EXPECT_EQ(ref_check(button), fnv1a_hex("button\x1F\x1F"));
    EXPECT_EQ(ref_text({0, 12}, "abc", ":1.5/p"), "w.0.12@abc#:1.5/p");
    EXPECT_EQ(ref_text({}, "abc", ":1.5/p"), "w@abc#:1.5/p");

    auto ok = parse_ref("w.+3.0@c#:1.2/a#b@c");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->path, (std::vector<uint64_t>{3, 0}));
    EXPECT_EQ(ok->check, "c");
    EXPECT_EQ(ok->key, ":1.2/a#b@c");
    auto no_check = parse_ref("w.1#k");
    ASSERT_TRUE(no_check);
    EXPECT_FALSE(no_check->check);
    auto weak = parse_ref("w@c#~x");
    ASSERT_TRUE(weak);
    EXPECT_TRUE(weak->weak);
    EXPECT_EQ(weak->key, "x");
    EXPECT_TRUE(parse_ref("w.18446744073709551615@c#k"));
    for (const char* bad : {"w.1@c", "x.1@c#k", "w.a@c#k", "w.-1@c#k", "w..1@c#k", "w.1.@c#k", "w.+@c#k",
                            "w.1@#k", "w.18446744073709551616@c#k", "W@c#k", "w.++1@c#k"}) {
        auto r = parse_ref(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(provider_error_text(r.error()), std::string("bad_ref: ") + bad);
    }
}

TEST(Refs, WhichNodesRecordEvidence) {
    NodeProps cell = props(Role::TableCell, {});
    NodeProps transient = props(Role::TableCell, {State::Transient});
    struct Case {
        const char* what;
        const NodeProps& node;
        ParentFlags parent;
        bool afresh;
        bool evidence;
    };
    const Case cases[] = {
        {"ordinary cell", cell, 0, false, false},
        {"item of a selection container", cell, kParentSelectionContainer, false, true},
        {"transient cell", transient, 0, true, true},
        {"cell of a container managing its descendants", cell, kParentManagesDescendants, true, true},
        {"cell of a container seen making its children afresh", cell, kParentMakesObjectsAfresh, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(made_afresh(c.node, c.parent), c.afresh) << c.what;
        EXPECT_EQ(records_evidence(c.node, c.parent), c.evidence) << c.what;
        // The walk adds the evidence once it has seen the node's siblings.
        EXPECT_EQ(build_node_entry(c.node, c.parent, {3}, ":1.5/c", 0).ref, "w.3@" + ref_check(c.node) + "#:1.5/c")
            << c.what;
    }
    NodeProps table = props(Role::Table, {State::ManagesDescendants});
    EXPECT_EQ(child_parent_flags(table, 0), kParentManagesDescendants);

    const std::string plain = ref_check(cell);
    auto with = parse_ref("w.1@" + plain + "~f0123456789abcdef#:1.5/c");
    ASSERT_TRUE(with);
    EXPECT_EQ(with->role_check, plain);
    EXPECT_EQ(with->evidence, "f0123456789abcdef");
    auto without = parse_ref("w.1@" + plain + "#:1.5/c");
    ASSERT_TRUE(without);
    EXPECT_EQ(without->role_check, plain);
    EXPECT_FALSE(without->evidence);
}

}  // namespace
}  // namespace linux_backend
