// The reply of an act result: which outcome fills which keys.
#include <gtest/gtest.h>

#include "linux/backend_texts.h"
#include "linux/ops/act.h"
#include "wire/reply_encode.h"

namespace linux_backend {
namespace {

using namespace wire;

using backend::ActionCallOutcome;

TEST(ActReply, OutcomeAndObservationShapes) {
    TreeObservation tree;
    tree.window = 5;
    const std::string tree_json =
        R"("observation":{"kind":"tree","window":5,"capturedAt":0,"windowEnabled":false,"windowCovered":false,)"
        R"("completeness":{"complete":true,"truncatedBy":[],"filteredBy":[],"visited":0},"nodeCount":0,"nodes":[]})";
    const BlockingWindow dialog{9, 42, "Sure?", "dlg", true};
    const std::string not_reread(linux_backend::texts::kNotReread);
    struct Case {
        const char* what;
        ActResult result;
        bool foreground_kind;
        std::string json;
    };
    const Case cases[] = {
        {"refused: the no-re-read marker is dropped", {NotDispatched{"read_only"}, wire::err(not_reread)}, false,
         R"({"id":"a","dispatch":"not_dispatched","reason":"read_only"})"},
        {"refused with an observation error", {NotDispatched{"x"}, wire::err(std::string("provider_timeout: y"))}, true,
         R"({"id":"a","dispatch":"not_dispatched","reason":"x","observationError":"provider_timeout: y"})"},
        {"returned: the tree, no blocking list", {ActionCallOutcome{}, tree}, false,
         R"({"id":"a","dispatch":"submitted",)" + tree_json + "}"},
        {"returned with a reason and a failed re-read",
         {ActionCallOutcome{Dispatch::Unknown, "declined: 应用对 DoAction 返回 false", true, {}},
          wire::err(std::string("target_lost: z"))},
         false,
         R"({"id":"a","dispatch":"unknown","reason":"declined: 应用对 DoAction 返回 false",)"
         R"("observationError":"target_lost: z"})"},
        {"not returned: blocking, even empty",
         {ActionCallOutcome{Dispatch::Unknown, "call_pending", false, {}}, wire::err(std::string("target_blocked"))}, false,
         R"({"id":"a","dispatch":"unknown","reason":"call_pending","observationError":"target_blocked","blocking":[]})"},
        {"not returned with windows",
         {ActionCallOutcome{Dispatch::Submitted, "目标进程出现了新的顶层窗口", false, {dialog}},
          wire::err(std::string("target_blocked"))},
         false,
         R"({"id":"a","dispatch":"submitted","reason":"目标进程出现了新的顶层窗口","observationError":"target_blocked",)"
         R"("blocking":[{"window":9,"pid":42,"title":"Sure?","className":"dlg","appeared":true}]})"},
        {"a dispatched foreground kind", {ActionCallOutcome{}, tree}, true,
         R"({"id":"a","dispatch":"submitted",)" + tree_json + R"(,"foreground":true})"},
        {"a foreground kind that delivered nothing",
         {ActionCallOutcome{Dispatch::NotDispatched, "input_blocked", true, {}}, tree}, true,
         R"({"id":"a","dispatch":"not_dispatched","reason":"input_blocked",)" + tree_json + "}"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(encode_reply(act_reply("a", k.foreground_kind, k.result)), k.json) << k.what;
    }
}

}  // namespace
}  // namespace linux_backend
