// Request lines in, refusal reply lines out: exact bytes.
#include <gtest/gtest.h>

#include <string>

#include "wire/reply_encode.h"
#include "wire/request_line.h"

namespace wire {
namespace {

// The reply line a refused request line gets, or "" when it decodes.
std::string refusal_of(const std::string& line) {
    json::Document doc;
    LineOutcome out = process_request_line(line, doc);
    if (auto* reply = std::get_if<Reply>(&out)) return encode_reply(*reply);
    if (std::holds_alternative<SkipLine>(out)) return "<skip>";
    return "";
}

Request decode_ok(const std::string& line) {
    json::Document doc;
    LineOutcome out = process_request_line(line, doc);
    if (auto* reply = std::get_if<Reply>(&out)) {
        ADD_FAILURE() << line << " -> " << encode_reply(*reply);
        return {};
    }
    return std::get<Request>(out);
}

const std::string kEnv = R"("id":"r","hostId":"h","hostEpoch":1,"connectionEpoch":2,)";

std::string with_op(const std::string& op, const std::string& params) {
    return "{" + kEnv + R"("op":")" + op + R"(","params":)" + params + "}";
}

std::string act(const std::string& action) {
    return with_op("act", R"({"window":5,"maxNodes":1,"maxDepth":1,"timeBudgetMs":1,"action":)" +
                              action + "}");
}

std::string refused(const std::string& id, const std::string& reason) {
    return R"({"id":")" + id + R"(","dispatch":"not_dispatched","reason":")" + reason + R"("})";
}

struct Case {
    std::string line;
    std::string reply;
};

TEST(RequestLine, RefusalsAreExact) {
    const std::string limits = R"("maxNodes":1,"maxDepth":1,"timeBudgetMs":1)";
    const Case cases[] = {
        // envelope
        {"[]", refused("", "bad_request: invalid type: sequence, expected struct Request")},
        {R"("x")", refused("", R"(bad_request: invalid type: string \"x\", expected struct Request)")},
        {"{}", refused("", "bad_request: missing field `id`")},
        {R"({"id":"a","connectionEpoch":1})", refused("a", "bad_request: missing field `hostId`")},
        {R"({"id":7,"hostId":"h"})",
         refused("", "bad_request: invalid type: integer `7`, expected a string")},
        // a bad value met before a missing key wins
        {R"({"connectionEpoch":"x"})",
         refused("", R"(bad_request: invalid type: string \"x\", expected u64)")},
        {R"({"id":"a","hostId":"h","hostEpoch":-1,"connectionEpoch":1})",
         refused("a", "bad_request: invalid value: integer `-1`, expected u64")},
        {R"({"id":"a","hostId":"h","hostEpoch":18446744073709551616,"connectionEpoch":1})",
         refused("a", "bad_request: invalid type: floating point `1.8446744073709552e19`, expected u64")},
        {"{" + kEnv + R"("deadline":1.5,"op":"list_windows","params":{}})",
         refused("r", "bad_request: invalid type: floating point `1.5`, expected i64")},
        {"{" + kEnv + R"("deadline":9223372036854775808,"op":"list_windows","params":{}})",
         refused("r", "bad_request: invalid value: integer `9223372036854775808`, expected i64")},
        {"{" + kEnv + R"("foreground":null,"op":"list_windows","params":{}})",
         refused("r", "bad_request: invalid type: null, expected a boolean")},
        // the operation
        {"{" + kEnv + R"("params":{}})", refused("r", "bad_request: missing field `op`")},
        {"{" + kEnv + R"("op":"list_windows"})", refused("r", "bad_request: missing field `params`")},
        {"{" + kEnv + R"("op":"bind_connection"})", refused("r", "bad_request: missing field `params`")},
        {"{" + kEnv + R"("op":"nope","params":{}})",
         refused("r", "bad_request: unknown variant `nope`, expected one of `handshake`, "
                      "`bind_connection`, `cancel`, `list_windows`, `read_tree`, `act`, "
                      "`read_text`, `capture_image`, `wait`")},
        {"{" + kEnv + R"("op":4,"params":{}})",
         refused("r", "bad_request: invalid type: integer `4`, expected string or map")},
        {"{" + kEnv + R"("op":{},"params":{}})",
         refused("r", "bad_request: invalid value: map, expected map with a single key")},
        {"{" + kEnv + R"("op":{"list_windows":1},"params":{}})",
         refused("r", "bad_request: invalid type: integer `1`, expected unit")},
        {with_op("list_windows", "[]"),
         refused("r", "bad_request: invalid type: sequence, expected struct variant Op::ListWindows")},
        {with_op("handshake", "null"),
         refused("r", "bad_request: invalid type: null, expected struct variant Op::Handshake")},
        {with_op("handshake", R"({"transactionTimeoutMs":1})"),
         refused("r", "bad_request: missing field `connectionTimeoutMs`")},
        {with_op("handshake", R"({"connectionTimeoutMs":-1,"transactionTimeoutMs":1})"),
         refused("r", "bad_request: invalid value: integer `-1`, expected u32")},
        {with_op("cancel", R"({"target":null})"),
         refused("r", "bad_request: invalid type: null, expected a string")},
        // parameters and read limits
        {with_op("read_tree", R"({"maxNodes":"bad"})"), refused("r", "bad_request: missing field `window`")},
        {with_op("read_tree", R"({"window":1,"maxNodes":4294967296,"maxDepth":1,"timeBudgetMs":1})"),
         refused("r", "bad_request: invalid value: integer `4294967296`, expected u32")},
        {with_op("read_tree", R"({"window":1,"maxNodes":10.0,"maxDepth":1,"timeBudgetMs":1})"),
         refused("r", "bad_request: invalid type: floating point `10.0`, expected u32")},
        {with_op("read_tree", R"({"window":1,"maxDepth":1e21,"maxNodes":1})"),
         refused("r", "bad_request: invalid type: floating point `1e21`, expected u32")},
        {with_op("read_tree", R"({"window":1,"maxDepth":1,"timeBudgetMs":1})"),
         refused("r", "bad_request: missing field `maxNodes`")},
        {with_op("read_tree", R"({"window":1,"timeBudgetMs":1})"),
         refused("r", "bad_request: missing field `maxNodes`")},
        {with_op("read_tree", R"({"window":1,"maxNodes":1,"maxDepth":1})"),
         refused("r", "bad_request: missing field `timeBudgetMs`")},
        {with_op("read_tree", R"({"window":1,"includeValue":null,)" + limits + "}"),
         refused("r", "bad_request: invalid type: null, expected a boolean")},
        {with_op("read_tree", R"({"window":1,"root":5,"includeState":"x",)" + limits + "}"),
         refused("r", R"(bad_request: invalid type: string \"x\", expected a boolean)")},
        {with_op("read_text", R"({"window":1,"maxChars":1})"), refused("r", "bad_request: missing field `ref`")},
        {with_op("capture_image", R"({"window":1,"maxEdge":1,"timeBudgetMs":1})"),
         refused("r", "bad_request: missing field `maxBytes`")},
        {with_op("capture_image", R"({"window":1,"region":[1,2,3],"maxEdge":1,"maxBytes":1,"timeBudgetMs":1})"),
         refused("r", "bad_request: invalid length 3, expected struct ScreenRect with 4 elements")},
        {with_op("capture_image", R"({"window":1,"region":[1,2,3,4,5],"maxEdge":1,"maxBytes":1,"timeBudgetMs":1})"),
         refused("r", "bad_request: invalid length 5, expected 4 elements in sequence")},
        {with_op("capture_image", R"({"window":1,"region":"x","maxEdge":1,"maxBytes":1,"timeBudgetMs":1})"),
         refused("r", R"(bad_request: invalid type: string \"x\", expected struct ScreenRect)")},
        {with_op("capture_image", R"({"window":1,"region":{"x":1,"y":2,"width":3},"maxEdge":1,"maxBytes":1,"timeBudgetMs":1})"),
         refused("r", "bad_request: missing field `height`")},
        {with_op("wait", R"({"window":1,"until":"soon","pollMs":1,"timeoutMs":1,)" + limits + "}"),
         refused("r", "bad_request: unknown variant `soon`, expected one of `enabled`, `value`, "
                      "`gone`, `appears`, `window`")},
        {with_op("wait", R"({"window":1,"until":"gone","timeoutMs":1,)" + limits + "}"),
         refused("r", "bad_request: missing field `pollMs`")},
        {with_op("act", R"({"window":1,"action":["invoke"],"expectPopups":null,)" + limits + "}"),
         refused("r", "bad_request: invalid type: null, expected a sequence")},
        {with_op("act", R"({"window":1,"action":{"kind":"invoke"},"expectPopups":[[5]],)" + limits + "}"),
         refused("r", "bad_request: invalid length 2, expected struct Popup with 3 elements")},
        {with_op("act", R"({"window":1,"action":{"kind":"invoke"},"expectPopups":[{"window":5,"title":null,"screen":[0,0,1,1]}],)" + limits + "}"),
         refused("r", "bad_request: invalid type: null, expected a string")},
        {with_op("act", R"({"window":1,"action":{"kind":"invoke"},"point":[1],)" + limits + "}"),
         refused("r", "bad_request: invalid length 1, expected struct ScreenPoint with 2 elements")},
        {with_op("act", R"({"window":1,)" + limits + "}"), refused("r", "bad_request: missing field `action`")},
        // actions
        {act(R"("invoke")"), refused("r", R"(bad_request: invalid type: string \"invoke\", expected internally tagged enum ActionSpec)")},
        {act("{}"), refused("r", "bad_request: missing field `kind`")},
        {act("[]"), refused("r", "bad_request: missing field `kind`")},
        {act(R"({"kind":"click","button":"left"})"), refused("r", "bad_request: missing field `count`")},
        {act(R"(["invoke",1])"), refused("r", "bad_request: invalid length 1, expected 0 elements in sequence")},
        {act(R"(["click","left",1,2])"), refused("r", "bad_request: invalid length 3, expected 2 elements in sequence")},
        {act(R"(["type_text","a","b"])"), refused("r", "bad_request: invalid length 2, expected 1 element in sequence")},
        {act(R"(["select_text",1])"),
         refused("r", "bad_request: invalid length 1, expected struct variant ActionSpec::SelectText with 2 elements")},
        {act(R"(["press_key"])"),
         refused("r", "bad_request: invalid length 0, expected struct variant ActionSpec::PressKey with 2 elements")},
        {act(R"({"kind":24})"), refused("r", "bad_request: invalid value: integer `24`, expected variant index 0 <= i < 24")},
        {act(R"({"kind":true})"), refused("r", "bad_request: invalid type: boolean `true`, expected variant identifier")},
        {act(R"({"kind":-1})"), refused("r", "bad_request: invalid type: integer `-1`, expected variant identifier")},
        {act(R"({"kind":"poke"})"),
         refused("r", "bad_request: unknown variant `poke`, expected one of `invoke`, `set_value`, "
                      "`set_range_value`, `select`, `add_to_selection`, `remove_from_selection`, "
                      "`set_toggle`, `expand`, `collapse`, `scroll`, `scroll_into_view`, "
                      "`realize_item`, `select_text`, `click`, `hover`, `drag`, `wheel`, "
                      "`type_text`, `press_key`, `activate`, `set_window_state`, `move_window`, "
                      "`resize_window`, `close_window`")},
        {act(R"({"kind":"press_key","key":"a","modifiers":null})"),
         refused("r", "bad_request: invalid type: null, expected a sequence")},
        {act(R"({"kind":"press_key","key":"a","modifiers":["ctrl","hyper"]})"),
         refused("r", "bad_request: unknown variant `hyper`, expected one of `ctrl`, `alt`, `shift`, `meta`")},
        {act(R"({"kind":"scroll","direction":"up","step":"top"})"),
         refused("r", "bad_request: unknown variant `top`, expected `line` or `page`")},
        {act(R"({"kind":"click","button":{},"count":1})"),
         refused("r", "bad_request: invalid value: map, expected map with a single key")},
        {act(R"({"kind":"click","button":1,"count":1})"),
         refused("r", "bad_request: invalid type: integer `1`, expected string or map")},
        {act(R"({"kind":"click","button":{"left":[]},"count":1})"),
         refused("r", "bad_request: invalid type: sequence, expected unit")},
        {act(R"({"kind":"drag","to":{"kind":"offset","dx":10}})"), refused("r", "bad_request: missing field `dy`")},
        {act(R"({"kind":"drag","to":"x"})"),
         refused("r", R"(bad_request: invalid type: string \"x\", expected internally tagged enum DragTarget)")},
        {act(R"({"kind":"drag","to":{"kind":"line"}})"),
         refused("r", "bad_request: unknown variant `line`, expected `ref` or `offset`")},
        {act(R"({"kind":"drag","to":{"kind":2}})"),
         refused("r", "bad_request: invalid value: integer `2`, expected variant index 0 <= i < 2")},
        {act(R"({"kind":"drag","to":["offset",1]})"),
         refused("r", "bad_request: invalid length 1, expected struct variant DragTarget::Offset with 2 elements")},
        {act(R"({"kind":"move_window","x":2147483648,"y":0})"),
         refused("r", "bad_request: invalid value: integer `2147483648`, expected i32")},
        {act(R"({"kind":"move_window","x":-2147483649,"y":0})"),
         refused("r", "bad_request: invalid value: integer `-2147483649`, expected i32")},
        {act(R"({"kind":"set_range_value","value":"1"})"),
         refused("r", R"(bad_request: invalid type: string \"1\", expected f64)")},
        {act(R"({"kind":"select_text","start":0.5,"length":1})"),
         refused("r", "bad_request: invalid type: floating point `0.5`, expected u32")},
        // values described inside messages
        {act(R"({"kind":"type_text","text":["a"]})"), refused("r", "bad_request: invalid type: sequence, expected a string")},
        {act(R"({"kind":"type_text","text":{"a":1}})"), refused("r", "bad_request: invalid type: map, expected a string")},
        {act(R"({"kind":"type_text","text":false})"), refused("r", "bad_request: invalid type: boolean `false`, expected a string")},
        {act(R"({"kind":"set_value","value":1e300})"), refused("r", "bad_request: invalid type: floating point `1e300`, expected a string")},
        {act(R"({"kind":"set_value","value":-0.0})"), refused("r", "bad_request: invalid type: floating point `-0.0`, expected a string")},
        {act(R"({"kind":"set_value","value":1.0})"), refused("r", "bad_request: invalid type: floating point `1.0`, expected a string")},
        {act(R"({"kind":"set_value","value":0.00001})"), refused("r", "bad_request: invalid type: floating point `0.00001`, expected a string")},
        {act(R"({"kind":"scroll","direction":"a\"\\\t\u0001b","step":"line"})"),
         refused("r", R"(bad_request: unknown variant `a\"\\\t\u0001b`, expected one of `up`, `down`, `left`, `right`)")},
        {act(R"({"kind":"click","button":{"a\"\n\u0007":null,"b":1},"count":1})"),
         refused("r", "bad_request: invalid value: map, expected map with a single key")},
        {act(R"({"kind":"set_toggle","state":7})"), refused("r", "bad_request: invalid type: integer `7`, expected string or map")},
        {act(R"({"kind":"set_window_state","state":5})"), refused("r", "bad_request: invalid type: integer `5`, expected string or map")},
        // parser failures carry the empty id
        {R"({"id":"a"} })", ""},
        {R"({"id":"a")", ""},
    };
    for (const Case& c : cases) {
        std::string got = refusal_of(c.line);
        if (c.reply.empty()) {
            EXPECT_TRUE(got.starts_with(R"({"id":"","dispatch":"not_dispatched","reason":"bad_json: )"))
                << c.line << " -> " << got;
        } else {
            EXPECT_EQ(got, c.reply) << c.line;
        }
    }
}

TEST(RequestLine, StringDescriptionsEscapeControls) {
    // The description of a string value quotes it with backslash escapes.
    std::string got = refusal_of(act(R"({"kind":"click","button":"left","count":"a\"\\\n\t\r\u0000\u0001\u007f中"})"));
    EXPECT_EQ(got, refused("r", R"(bad_request: invalid type: string \"a\\\"\\\\\\n\\t\\r\\0\\u{1}\\u{7f}中\", expected u32)"));
}

TEST(RequestLine, BlankAndNestedLines) {
    for (const char* blank : {"", " ", "\t \r", "\r", "\xE3\x80\x80"}) {
        EXPECT_EQ(refusal_of(blank), "<skip>") << blank;
    }
    // Nesting: 127 levels in an ignored member parse; 128 do not.
    auto nested = [](int depth) {
        return "{" + kEnv + R"("x":)" + std::string(static_cast<size_t>(depth - 1), '[') +
               std::string(static_cast<size_t>(depth - 1), ']') +
               R"(,"op":"list_windows","params":{}})";
    };
    EXPECT_EQ(refusal_of(nested(127)), "");
    EXPECT_TRUE(refusal_of(nested(128)).find("bad_json: ") != std::string::npos);
    // A byte-order mark is no white space.
    EXPECT_TRUE(refusal_of("\xEF\xBB\xBF{}").find("bad_json: ") != std::string::npos);
}

TEST(RequestLine, DecodesEnvelopeAndDefaults) {
    Request r = decode_ok(R"({"id":"a","hostId":"h","hostEpoch":3,"connectionEpoch":4,"deadline":-5,"extra":[1],"op":"list_windows","params":{"any":1}})");
    EXPECT_EQ(r.id, "a");
    EXPECT_EQ(r.host_epoch, 3u);
    EXPECT_EQ(r.connection_epoch, 4u);
    EXPECT_EQ(r.deadline, -5);
    EXPECT_FALSE(r.foreground);
    EXPECT_EQ(r.op_kind(), OpKind::ListWindows);

    // A key given twice keeps its later value; null deadline means none.
    r = decode_ok(R"({"id":"a","id":"b","hostId":"h","hostEpoch":3,"connectionEpoch":4,"deadline":null,"op":{"cancel":{}},"params":{"target":"t"}})");
    EXPECT_EQ(r.id, "b");
    EXPECT_FALSE(r.deadline.has_value());
    EXPECT_EQ(std::get<CancelParams>(r.op).target, "t");

    r = decode_ok(with_op("read_tree", R"({"window":-9,"root":null,"includeValue":false,"maxNodes":4294967295,"maxDepth":0,"timeBudgetMs":18446744073709551615})"));
    const auto& tree = std::get<ReadTreeParams>(r.op);
    EXPECT_EQ(tree.window, -9);
    EXPECT_FALSE(tree.root.has_value());
    EXPECT_FALSE(tree.include_value);
    EXPECT_TRUE(tree.include_state);
    EXPECT_EQ(tree.limits, (ReadLimits{4294967295u, 0, 18446744073709551615ull}));

    r = decode_ok(with_op("capture_image", R"({"window":1,"region":{"x":-1,"y":2,"width":3,"height":4,"z":0},"maxEdge":1,"maxBytes":2,"timeBudgetMs":3})"));
    EXPECT_EQ(std::get<CaptureImageParams>(r.op).region, (ScreenRect{-1, 2, 3, 4}));

    r = decode_ok(with_op("wait", R"({"window":1,"until":{"appears":null},"name":"n","pollMs":5,"timeoutMs":6,"maxNodes":1,"maxDepth":2,"timeBudgetMs":3})"));
    const auto& wait = std::get<WaitParams>(r.op);
    EXPECT_EQ(wait.until, WaitUntil::Appears);
    EXPECT_EQ(wait.name, "n");
    EXPECT_FALSE(wait.ref.has_value());
}

TEST(RequestLine, DecodesActionForms) {
    const action::Click double_left{MouseButton::Left, 2};
    for (const char* form : {R"({"kind":"click","button":"left","count":2})",
                             R"(["click","left",2])", R"({"kind":13,"button":"left","count":2})",
                             R"([13,{"left":null},2])"}) {
        Request r = decode_ok(act(form));
        EXPECT_EQ(std::get<ActParams>(r.op).action, ActionSpec(double_left)) << form;
    }
    Request r = decode_ok(act(R"({"kind":"invoke","count":1})"));
    EXPECT_EQ(std::get<ActParams>(r.op).action.index(), 0u);

    r = decode_ok(act(R"(["press_key","Return"])"));
    EXPECT_EQ(std::get<ActParams>(r.op).action, ActionSpec(action::PressKey{"Return", {}}));
    r = decode_ok(act(R"({"kind":"press_key","key":"c","modifiers":["ctrl",{"shift":{}}]})"));
    EXPECT_EQ(std::get<ActParams>(r.op).action,
              ActionSpec(action::PressKey{"c", {KeyModifier::Ctrl, KeyModifier::Shift}}));
    r = decode_ok(act(R"({"kind":"drag","to":["offset",-3,4]})"));
    EXPECT_EQ(std::get<ActParams>(r.op).action, ActionSpec(action::Drag{DragByOffset{-3, 4}}));
    r = decode_ok(act(R"({"kind":"set_range_value","value":3})"));
    EXPECT_EQ(std::get<ActParams>(r.op).action, ActionSpec(action::SetRangeValue{3.0}));

    // Popups: the title defaults to empty; array and object forms.
    r = decode_ok(with_op("act", R"({"window":1,"action":"x","action":["hover"],"expectPopups":[{"window":2,"screen":[1,2,3,4]},[3,"t",{"x":0,"y":0,"width":1,"height":1}]],"maxNodes":1,"maxDepth":1,"timeBudgetMs":1})"));
    const auto& popups = std::get<ActParams>(r.op).expect_popups;
    ASSERT_EQ(popups.size(), 2u);
    EXPECT_EQ(popups[0], (Popup{2, "", ScreenRect{1, 2, 3, 4}}));
    EXPECT_EQ(popups[1], (Popup{3, "t", ScreenRect{0, 0, 1, 1}}));
}

}  // namespace
}  // namespace wire
