// Evidence of the logical object a ref names: which nodes of a read record
// it, and which changes of the application make it differ.
#include "linux/atspi/ref_evidence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace linux_backend {
namespace {

// A read of one container "table"/"Rows" (a table that keeps its object)
// and its children with these names, all of one role, all recording
// evidence; `texts` gives their text where not empty.
std::vector<ReadNode> read_of(const std::vector<std::string>& names, const std::vector<std::string>& texts = {},
                              const std::string& container_key = ":1.5/table", bool container_afresh = false) {
    std::vector<ReadNode> nodes;
    ReadNode table;
    table.look = {"table", "Rows"};
    table.key = container_key;
    table.records_evidence = container_afresh;
    table.keeps_object = !container_afresh;
    nodes.push_back(table);
    for (size_t i = 0; i < names.size(); ++i) {
        ReadNode n;
        n.parent = 0;
        n.index = i;
        n.records_evidence = true;
        n.keeps_object = false;
        n.look = {"data_item", names[i]};
        if (i < texts.size() && !texts[i].empty()) n.text = texts[i];
        n.key = ":1.5/cell" + std::to_string(i);
        nodes.push_back(n);
    }
    return nodes;
}

// The evidence of the child at `index`, or "" when it records none.
std::string evidence_at(const std::vector<ReadNode>& read, size_t index) {
    auto all = evidence_of_read(read);
    return all[index + 1].value_or("");
}

TEST(RefEvidence, OnlyNodesWithoutALookAlikeAmongTheirSiblingsRecordEvidence) {
    std::vector<ReadNode> read = read_of({"Same", "Same", "Other", "Same"});
    auto evidence = evidence_of_read(read);
    EXPECT_FALSE(evidence[0]) << "the start of the read has no siblings read";
    EXPECT_FALSE(evidence[1]);
    EXPECT_FALSE(evidence[2]);
    EXPECT_TRUE(evidence[3]);
    EXPECT_FALSE(evidence[4]);

    // Another role is no look-alike; a node that records no evidence gets none.
    read = read_of({"Yes", "Yes"});
    read[2].look.role = "list_item";
    read[1].records_evidence = false;
    evidence = evidence_of_read(read);
    EXPECT_FALSE(evidence[1]);
    EXPECT_TRUE(evidence[2]);

    // The same name under two containers is no look-alike either.
    read = read_of({"A", "x"});
    ReadNode other = read[0];
    other.parent = 0;
    other.index = 5;
    other.look = {"table", "Other"};
    read.push_back(other);
    ReadNode cell = read[2];
    cell.parent = read.size() - 1;
    cell.index = 0;
    read.push_back(cell);
    evidence = evidence_of_read(read);
    EXPECT_TRUE(evidence[2]);
    EXPECT_TRUE(evidence[4]);
}

TEST(RefEvidence, WhatTheAppNowShowsAtTheRefsPlaceIsTakenOnlyForTheSameObject) {
    // Two reads of one container: the evidence recorded for the child at
    // `index` in the first, and what the child now at that index shows.
    struct Case {
        const char* what;
        std::vector<std::string> before, after;
        std::vector<std::string> texts_before, texts_after;
        size_t index;
        bool same;
    };
    const std::vector<std::string> rows = {"id04", "x4", "id05", "x5", "id06", "x6"};
    const Case cases[] = {
        {"nothing changed", rows, rows, {}, {}, 3, true},
        {"a row inserted above", rows, {"id03", "x3", "id04", "x4", "id05", "x5"}, {}, {}, 3, false},
        {"a row removed above", rows, {"id05", "x5", "id06", "x6", "id07", "x7"}, {}, {}, 1, false},
        {"a neighbour renamed", rows, {"id04", "x4", "id05", "x5", "id99", "x6"}, {}, {}, 3, false},
        {"the rows beyond the neighbours changed", rows, {"id04", "x4", "id05", "x5", "id06", "zz"}, {}, {}, 2,
         true},
        {"a cell named by its address holds another row's text", {"B4", "B5", "B6"}, {"B4", "B5", "B6"},
         {"r4", "r5", "r6"}, {"r3", "r4", "r5"}, 1, false},
        {"a cell edited", {"B4", "B5", "B6"}, {"B4", "B5", "B6"}, {"r4", "r5", "r6"}, {"r4", "new", "r6"}, 1,
         false},
        {"the first child stays first", {"A", "B"}, {"A", "B"}, {}, {}, 0, true},
        {"another child put first", {"A", "B"}, {"Z", "A", "B"}, {}, {}, 0, false},
    };
    for (const Case& c : cases) {
        const std::string recorded = evidence_at(read_of(c.before, c.texts_before), c.index);
        const std::string now = evidence_at(read_of(c.after, c.texts_after), c.index);
        ASSERT_FALSE(recorded.empty()) << c.what;
        EXPECT_EQ(recorded == now, c.same) << c.what;
    }
    // Another sheet's table at the place: same names, same texts.
    const std::vector<std::string> cells = {"A1", "B1", "C1"};
    EXPECT_NE(evidence_at(read_of(cells, cells), 1), evidence_at(read_of(cells, cells, ":1.5/other-table"), 1));
    // A container made afresh itself (a tree node's parent node) is known by
    // its role and name alone.
    EXPECT_EQ(evidence_at(read_of(cells, {}, ":1.5/node1", true), 1), evidence_at(read_of(cells, {}, ":1.5/node2", true), 1));
    // A tree row that expands shows its own children right after it: its
    // evidence stays, and the row before it still tells it from another.
    std::vector<ReadNode> collapsed = read_of({"Parent 0", "Parent 1", "Parent 2"});
    std::vector<ReadNode> expanded = read_of({"Parent 0", "Parent 1", "Child 1.0", "Parent 2"});
    collapsed[2].expands = expanded[2].expands = true;
    EXPECT_EQ(evidence_at(collapsed, 1), evidence_at(expanded, 1));
    expanded[1].look.name = "Child 0.9";
    EXPECT_NE(evidence_at(collapsed, 1), evidence_at(expanded, 1));
}

TEST(RefEvidence, ItsPartsAreReadBackFromTheRecordedText) {
    RefEvidence e;
    e.name = "x";
    e.parent = {"table", "Rows"};
    struct Case {
        const char* what;
        bool text, parent_key, previous, next;
    };
    const Case cases[] = {
        {"nothing but name and parent", false, false, false, false},
        {"text", true, false, false, false},
        {"parent's object", false, true, false, false},
        {"both neighbours", false, false, true, true},
        {"everything", true, true, true, true},
    };
    for (const Case& c : cases) {
        RefEvidence with = e;
        if (c.text) with.text = "r1";
        if (c.parent_key) with.parent_key = ":1.5/t";
        if (c.previous) with.previous = std::optional<NodeLook>{};
        if (c.next) with.next = std::optional<NodeLook>(NodeLook{"text", "id06"});
        const std::string text = evidence_text(with);
        auto parts = evidence_parts(text);
        ASSERT_TRUE(parts) << c.what << ": " << text;
        EXPECT_EQ(parts->text, c.text) << c.what;
        EXPECT_EQ(parts->parent_key, c.parent_key) << c.what;
        EXPECT_EQ(parts->previous, c.previous) << c.what;
        EXPECT_EQ(parts->next, c.next) << c.what;
    }
    // A recorded side with no sibling differs from one with a sibling, and
    // field boundaries count.
    RefEvidence first = e, second = e;
    first.previous = std::optional<NodeLook>{};
    second.previous = std::optional<NodeLook>(NodeLook{"", ""});
    EXPECT_NE(evidence_text(first), evidence_text(second));
    first = e;
    second = e;
    first.parent = {"table", "Rowsx"};
    second.name = "xx";
    second.parent = {"table", "Rows"};
    EXPECT_NE(evidence_text(first), evidence_text(second));
    // The name hash of older builds, and text that is not of this form.
    for (const char* other : {"0123456789abcdef", "0123456789ABCDEF0", "g0123456789abcdef", ""}) {
        EXPECT_FALSE(evidence_parts(other)) << other;
    }
}

}  // namespace
}  // namespace linux_backend
