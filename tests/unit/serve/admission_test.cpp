// Admission: every rule in its order, with its refusal text.
#include <gtest/gtest.h>

#include "serve/admission.h"
#include "wire/request_line.h"

namespace serve {

using namespace wire;
namespace {

Request parse(const std::string& line) {
    json::Document doc;
    LineOutcome out = process_request_line(line, doc);
    EXPECT_TRUE(std::holds_alternative<Request>(out)) << line;
    return std::get<Request>(out);
}

// A request line with the given envelope values, op and params.
std::string line(const std::string& host, uint64_t epoch, uint64_t conn, const std::string& op,
                 const std::string& params, const std::string& extra = "") {
    return R"({"id":"r","hostId":")" + host + R"(","hostEpoch":)" + std::to_string(epoch) +
           R"(,"connectionEpoch":)" + std::to_string(conn) + extra + R"(,"op":")" + op +
           R"(","params":)" + params + "}";
}

std::string act(const std::string& fields) {
    return R"({"window":1,"maxNodes":1,"maxDepth":1,"timeBudgetMs":1)" + fields + "}";
}

struct Case {
    const char* name;
    std::string line;
    bool bound;
    bool cancelled;
    std::string refusal;  // empty: admitted
};

TEST(Admission, RulesInOrder) {
    const std::string click = R"(,"action":["click","left",1])";
    const std::string invoke = R"(,"action":["invoke"])";
    const std::string fg = R"(,"foreground":true)";
    const Case cases[] = {
        {"handshake unbound", line("h", 1, 0, "handshake", "{\"connectionTimeoutMs\":1,\"transactionTimeoutMs\":1}"), false, false, ""},
        {"handshake same host same epoch", line("h", 1, 5, "handshake", "{\"connectionTimeoutMs\":1,\"transactionTimeoutMs\":1}"), true, false, ""},
        {"handshake same host larger epoch", line("h", 1, 9, "handshake", "{\"connectionTimeoutMs\":1,\"transactionTimeoutMs\":1}"), true, false, ""},
        {"handshake other host", line("g", 1, 5, "handshake", "{\"connectionTimeoutMs\":1,\"transactionTimeoutMs\":1}"), true, false, "already_bound"},
        {"handshake other host epoch", line("h", 2, 5, "handshake", "{\"connectionTimeoutMs\":1,\"transactionTimeoutMs\":1}"), true, false, "already_bound"},
        {"handshake rollback", line("h", 1, 4, "handshake", "{\"connectionTimeoutMs\":1,\"transactionTimeoutMs\":1}"), true, false, "connection_epoch_rollback"},
        {"handshake cancelled", line("h", 1, 5, "handshake", "{\"connectionTimeoutMs\":1,\"transactionTimeoutMs\":1}"), true, true, "cancelled"},
        {"bind unbound", line("h", 1, 6, "bind_connection", "{}"), false, false, "no_handshake"},
        {"bind other host", line("g", 1, 6, "bind_connection", "{}"), true, false, "host_mismatch"},
        {"bind other host epoch", line("h", 2, 6, "bind_connection", "{}"), true, false, "host_epoch_mismatch"},
        {"bind same epoch", line("h", 1, 5, "bind_connection", "{}"), true, false, "connection_epoch_rollback"},
        {"bind larger epoch", line("h", 1, 6, "bind_connection", "{}"), true, false, ""},
        {"cancel unbound", line("h", 1, 5, "cancel", "{\"target\":\"x\"}"), false, false, "no_handshake"},
        {"list unbound", line("h", 1, 5, "list_windows", "{}"), false, false, "no_handshake"},
        {"list host first", line("g", 2, 4, "list_windows", "{}"), true, false, "host_mismatch"},
        {"list epoch", line("h", 2, 4, "list_windows", "{}"), true, false, "host_epoch_mismatch"},
        {"list old connection", line("h", 1, 4, "list_windows", "{}"), true, false, "connection_epoch_mismatch"},
        {"list newer connection", line("h", 1, 6, "list_windows", "{}"), true, false, "connection_epoch_mismatch"},
        {"list cancelled", line("h", 1, 5, "list_windows", "{}"), true, true, "cancelled"},
        {"list admitted", line("h", 1, 5, "list_windows", "{}"), true, false, ""},
        {"binding before cancel", line("h", 1, 4, "list_windows", "{}"), true, true, "connection_epoch_mismatch"},
        // act target rules
        {"foreground first", line("h", 1, 5, "act", act(R"(,"ref":"a","point":[1,2])" + click)), true, true,
         "foreground_disabled: 前台操作未启用"},
        {"conflict before cancelled", line("h", 1, 5, "act", act(R"(,"ref":"a","point":[1,2])" + click), fg), true, true,
         "target_conflict: ref 与 point 只能提供其中一个"},
        {"ref cancelled", line("h", 1, 5, "act", act(R"(,"ref":"a")" + invoke)), true, true, "cancelled"},
        {"ref admitted", line("h", 1, 5, "act", act(R"(,"ref":"a")" + invoke)), true, false, ""},
        {"point with background kind", line("h", 1, 5, "act", act(R"(,"point":[1,2],"expectGeneration":"g")" + invoke)), true, false,
         "point_unsupported: 该动作只能按控件执行"},
        {"point without generation", line("h", 1, 5, "act", act(R"(,"point":[1,2])" + click), fg), true, true,
         "missing_generation: 按屏幕坐标操作必须携带窗口几何代际"},
        {"point cancelled", line("h", 1, 5, "act", act(R"(,"point":[1,2],"expectGeneration":"g")" + click), fg), true, true, "cancelled"},
        {"point admitted", line("h", 1, 5, "act", act(R"(,"point":[1,2],"expectGeneration":"g",)" R"("action":["wheel","up",1])"), fg), true, false, ""},
        {"no target", line("h", 1, 5, "act", act(invoke)), true, true, "missing_target: 必须提供 ref 或 point"},
        {"type_text needs no target", line("h", 1, 5, "act", act(R"(,"action":["type_text","x"])"), fg), true, false, ""},
        // Window kinds act on the target window itself; pointer kinds still need a target.
        {"close_window needs no target", line("h", 1, 5, "act", act(R"(,"action":["close_window"])"), fg), true, false, ""},
        {"move_window cancelled", line("h", 1, 5, "act", act(R"(,"action":["move_window",1,2])"), fg), true, true, "cancelled"},
        {"click needs a target", line("h", 1, 5, "act", act(click), fg), true, false, "missing_target: 必须提供 ref 或 point"},
        {"press_key cancelled", line("h", 1, 5, "act", act(R"(,"action":["press_key","a"])"), fg), true, true, "cancelled"},
        {"type_text without foreground", line("h", 1, 5, "act", act(R"(,"action":["type_text","x"])")), true, false,
         "foreground_disabled: 前台操作未启用"},
        // deadlines: at or after now is refused
        {"deadline equal", line("h", 1, 5, "list_windows", "{}", R"(,"deadline":1000)"), true, false, "deadline_exceeded"},
        {"deadline before", line("h", 1, 5, "list_windows", "{}", R"(,"deadline":-5)"), true, false, "deadline_exceeded"},
        {"deadline after", line("h", 1, 5, "list_windows", "{}", R"(,"deadline":1001)"), true, false, ""},
        {"cancelled before deadline", line("h", 1, 5, "list_windows", "{}", R"(,"deadline":1)"), true, true, "cancelled"},
    };
    const Binding bound{"h", 1, 5};
    for (const Case& c : cases) {
        Request r = parse(c.line);
        std::optional<Binding> binding;
        if (c.bound) binding = bound;
        auto refusal = admit_request(r, binding, c.cancelled, 1000);
        EXPECT_EQ(refusal.value_or(""), c.refusal) << c.name;
    }
}

// Every kind's admission follows its group: foreground kinds need
// "foreground", only pointer kinds take a point, and only the keyboard kinds
// need no target.
TEST(Admission, EachKindByItsGroup) {
    struct KindCase {
        const char* action;
        bool foreground;
        bool pointer;
        bool needs_target;
    };
    const KindCase kinds[] = {
        {R"(["invoke"])", false, false, true},
        {R"(["set_value","v"])", false, false, true},
        {R"(["set_range_value",1])", false, false, true},
        {R"(["select"])", false, false, true},
        {R"(["add_to_selection"])", false, false, true},
        {R"(["remove_from_selection"])", false, false, true},
        {R"(["set_toggle","on"])", false, false, true},
        {R"(["expand"])", false, false, true},
        {R"(["collapse"])", false, false, true},
        {R"(["scroll","up","line"])", false, false, true},
        {R"(["scroll_into_view"])", false, false, true},
        {R"(["realize_item","n"])", false, false, true},
        {R"(["select_text",0,1])", false, false, true},
        {R"(["click","left",1])", true, true, true},
        {R"(["hover"])", true, true, true},
        {R"(["drag",["offset",1,2]])", true, true, true},
        {R"(["wheel","up",1])", true, true, true},
        {R"(["type_text","x"])", true, false, false},
        {R"(["press_key","a"])", true, false, false},
        {R"(["activate"])", true, false, false},
        {R"(["set_window_state","normal"])", true, false, false},
        {R"(["move_window",1,2])", true, false, false},
        {R"(["resize_window",1,2])", true, false, false},
        {R"(["close_window"])", true, false, false},
    };
    const std::optional<Binding> bound = Binding{"h", 1, 5};
    const std::string fg = R"(,"foreground":true)";
    for (const KindCase& k : kinds) {
        const std::string action = std::string(R"(,"action":)") + k.action;
        auto without_fg = admit_request(parse(line("h", 1, 5, "act", act(R"(,"ref":"a")" + action))), bound, false, 0);
        EXPECT_EQ(without_fg.value_or(""), k.foreground ? "foreground_disabled: 前台操作未启用" : "") << k.action;
        auto by_point = admit_request(
            parse(line("h", 1, 5, "act", act(R"(,"point":[1,2],"expectGeneration":"g")" + action), fg)), bound, false, 0);
        EXPECT_EQ(by_point.value_or(""), k.pointer ? "" : "point_unsupported: 该动作只能按控件执行") << k.action;
        auto untargeted = admit_request(parse(line("h", 1, 5, "act", act(action), fg)), bound, false, 0);
        EXPECT_EQ(untargeted.value_or(""), k.needs_target ? "missing_target: 必须提供 ref 或 point" : "") << k.action;
    }
}

}  // namespace
}  // namespace serve
