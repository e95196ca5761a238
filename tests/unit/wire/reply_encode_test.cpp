// Reply and notification lines: key orders, omissions, escapes, number forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "wire/float_text.h"
#include "wire/reply_encode.h"

namespace wire {
namespace {

TEST(FloatText, ShortestFormWithFractionOrExponent) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {100.0, "100.0"},
        {123.456, "123.456"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1e21, "1e21"},
        {1.5e-7, "1.5e-7"},
        {0.00001, "0.00001"},
        {0.000015, "0.000015"},
        {1e-6, "1e-6"},
        {-2.5e-8, "-2.5e-8"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e16"},
        {1.8446744073709552e19, "1.8446744073709552e19"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {33.333333333333336, "33.333333333333336"},
    };
    for (auto [value, text] : cases) {
        std::string out;
        append_float_text(out, value);
        EXPECT_EQ(out, text);
        EXPECT_EQ(std::strtod(out.c_str(), nullptr), value) << out;
    }
}

TEST(ReplyEncode, OptionalKeysAreLeftOut) {
    Reply bare;
    bare.id = "a";
    EXPECT_EQ(encode_reply(bare), R"({"id":"a","dispatch":"not_dispatched"})");

    Reply full;
    full.id = "b";
    full.dispatch = Dispatch::Unknown;
    full.reason = "input_partial";
    full.observation = CancelRegisteredObservation{"t"};
    full.observation_error = "target_blocked";
    full.blocking = std::vector<BlockingWindow>{{7, 42, "T", "C", true}};
    full.foreground = true;
    EXPECT_EQ(encode_reply(full),
              R"({"id":"b","dispatch":"unknown","reason":"input_partial","observation":{"kind":"cancel_registered","target":"t"},)"
              R"("observationError":"target_blocked","blocking":[{"window":7,"pid":42,"title":"T","className":"C","appeared":true}],"foreground":true})");

    Reply empty_blocking;
    empty_blocking.dispatch = Dispatch::Submitted;
    empty_blocking.blocking.emplace();
    EXPECT_EQ(encode_reply(empty_blocking), R"({"id":"","dispatch":"submitted","blocking":[]})");
}

TEST(ReplyEncode, EscapesOnlyWhatJsonRequires) {
    Reply r;
    r.id = "q\"b\\t\tu\x01 \b\f\n\r/\x7f\x1f中😀";
    EXPECT_EQ(encode_reply(r),
              "{\"id\":\"q\\\"b\\\\t\\tu\\u0001 \\b\\f\\n\\r/\x7f\\u001f中😀\",\"dispatch\":\"not_dispatched\"}");
    // Bytes that are not UTF-8 never reach the host as such.
    r.id = "a\xff\xc3";
    EXPECT_EQ(encode_reply(r), "{\"id\":\"a\xEF\xBF\xBD\xEF\xBF\xBD\",\"dispatch\":\"not_dispatched\"}");
}

TEST(ReplyEncode, ObservationKeyOrders) {
    auto line_of = [](Observation o) {
        Reply r;
        r.id = "i";
        r.observation = std::move(o);
        std::string text = encode_reply(r);
        const std::string head = R"({"id":"i","dispatch":"not_dispatched","observation":)";
        EXPECT_TRUE(text.starts_with(head));
        return text.substr(head.size(), text.size() - head.size() - 1);
    };
    AccessState missing{false, {AccessKind::AccessibilityBus, AccessKind::ScreenRecording}, "detail"};
    EXPECT_EQ(line_of(ReadyObservation{"linux-atspi", "h", 18446744073709551615ull, 1, 2, missing}),
              R"({"kind":"ready","backend":"linux-atspi","hostId":"h","hostEpoch":18446744073709551615,)"
              R"("connectionTimeoutMs":1,"transactionTimeoutMs":2,"access":{"authorized":false,"missing":["accessibility_bus","screen_recording"]}})");
    EXPECT_EQ(line_of(ConnectionBoundObservation{9}), R"({"kind":"connection_bound","connectionEpoch":9})");
    EXPECT_EQ(line_of(WindowsObservation{-1, {{4194313, 77, "t", "c"}, {-9, 0, "", ""}}}),
              R"({"kind":"windows","capturedAt":-1,"windows":[{"window":4194313,"pid":77,"title":"t","className":"c"},{"window":-9,"pid":0,"title":"","className":""}]})");

    TreeObservation tree;
    tree.window = 5;
    tree.captured_at = 1765540000000;
    tree.window_enabled = true;
    tree.completeness = {false, {"maxNodes"}, {}, 3};
    tree.node_count = 1;
    NodeEntry minimal;
    minimal.ref = "r0";
    minimal.role = "frame";
    tree.nodes.push_back(minimal);
    EXPECT_EQ(line_of(tree),
              R"({"kind":"tree","window":5,"capturedAt":1765540000000,"windowEnabled":true,"windowCovered":false,)"
              R"("completeness":{"complete":false,"truncatedBy":["maxNodes"],"filteredBy":[],"visited":3},"nodeCount":1,)"
              R"("nodes":[{"ref":"r0","depth":0,"role":"frame","name":"","automationId":"","enabled":false,"offscreen":false,"actions":[]}]})");

    WaitObservation wait{true, "met", tree};
    wait.tree.scope = "s";
    wait.tree.nodes.clear();
    EXPECT_EQ(line_of(wait),
              R"({"kind":"wait","found":true,"reason":"met","window":5,"capturedAt":1765540000000,"scope":"s","windowEnabled":true,"windowCovered":false,)"
              R"("completeness":{"complete":false,"truncatedBy":["maxNodes"],"filteredBy":[],"visited":3},"nodeCount":1,"nodes":[]})");

    ImageObservation image{3, 4, "x11_composite", {10, 20, {1, 2, 3, 4}, 96, "1,2,3,4@96#0", {{8, "p", {5, 6, 7, 8}}}}, "image/png", "iVBO"};
    EXPECT_EQ(line_of(image),
              R"({"kind":"image","window":3,"capturedAt":4,"source":"x11_composite","geometry":{"imageWidth":10,"imageHeight":20,)"
              R"("screen":{"x":1,"y":2,"width":3,"height":4},"dpi":96,"generation":"1,2,3,4@96#0","popups":[{"window":8,"title":"p","screen":{"x":5,"y":6,"width":7,"height":8}}]},)"
              R"("mime":"image/png","bytes":"iVBO"})");

    TextObservation text{3, 4, "r", "hé", true, "single", {{1, "é", false}}};
    EXPECT_EQ(line_of(text),
              R"({"kind":"text","window":3,"capturedAt":4,"scope":"r","text":"hé","truncated":true,"selectionSupport":"single","selection":[{"start":1,"text":"é","truncated":false}]})");
}

TEST(ReplyEncode, NodeWithEveryKey) {
    NodeEntry n;
    n.ref = "r";
    n.parent_ref = "p";
    n.depth = 2;
    n.role = "slider";
    n.name = "n";
    n.automation_id = "a";
    n.value = "v";
    n.enabled = true;
    n.offscreen = true;
    n.focused = true;
    n.rect = ScreenRect{1, 2, 3, 4};
    n.actions = {{"invoke", {"background"}, std::nullopt}, {"set_value", {}, "read_only"}};
    n.range = RangeInfo{0.5, 0.0, std::numeric_limits<double>::infinity(), 1.0, std::nullopt};
    n.toggle = "on";
    n.expand = "collapsed";
    n.selected = false;
    n.selection = SelectionInfo{true, false, {}, false};
    n.scroll = ScrollInfo{};
    n.text = true;
    n.weak_identity = true;
    JsonWriter w;
    encode_tree_nodes(w, {n});
    EXPECT_EQ(w.text(),
              R"([{"ref":"r","parentRef":"p","depth":2,"role":"slider","name":"n","automationId":"a","value":"v","enabled":true,"offscreen":true,"focused":true,)"
              R"("rect":{"x":1,"y":2,"width":3,"height":4},"actions":[{"action":"invoke","delivery":["background"]},{"action":"set_value","delivery":[],"unavailable":"read_only"}],)"
              R"("range":{"value":0.5,"min":0.0,"max":null,"smallChange":1.0},"toggle":"on","expand":"collapsed","selected":false,)"
              R"("selection":{"multiple":true,"required":false},"scroll":{},"text":true,"weakIdentity":true}])");

    n.selection = SelectionInfo{false, true, {"a", "b"}, true};
    n.scroll = ScrollInfo{std::nullopt, 50.0};
    n.range = RangeInfo{std::nan(""), 1, 2, std::nullopt, 3.0};
    JsonWriter w2;
    encode_tree_nodes(w2, {n});
    EXPECT_NE(w2.text().find(R"("range":{"value":null,"min":1.0,"max":2.0,"largeChange":3.0})"), std::string::npos);
    EXPECT_NE(w2.text().find(R"("selection":{"multiple":false,"required":true,"selected":["a","b"],"truncated":true},"scroll":{"vertical":50.0})"),
              std::string::npos);
}

TEST(ReplyEncode, Notifications) {
    EXPECT_EQ(encode_input_notice({}), R"({"input":{"buttons":[],"keys":[]}})");
    EXPECT_EQ(encode_input_notice({{"left", "middle"}, {"ctrl", "c"}}),
              R"({"input":{"buttons":["left","middle"],"keys":["ctrl","c"]}})");
    EXPECT_EQ(encode_access_notice(AccessState{true, {}, "not written"}),
              R"({"access":{"authorized":true,"missing":[]}})");
}

}  // namespace
}  // namespace wire
