// Reading the tree again after an act.
#include "linux/ops/act_reread.h"

#include <algorithm>

#include "backend/key_names.h"
#include "linux/window_tree.h"
#include "tree/same_tree.h"

namespace linux_backend {

using std::chrono::milliseconds;

bool activates_focused_widget(const wire::ActionSpec& action) {
    const auto* key = std::get_if<wire::action::PressKey>(&action);
    if (key == nullptr || !key->modifiers.empty()) return false;
    const std::optional<std::string> name = backend::normalize_key_name(key->key);
    return name == "enter" || name == "space";
}

RereadPlan portal_reread_plan(const backend::ActOutcome& outcome, const wire::ActionSpec& action,
                              milliseconds activation_delay) {
    const auto* call = std::get_if<backend::ActionCallOutcome>(&outcome);
    if (call == nullptr || call->dispatch == wire::Dispatch::NotDispatched) return RereadPlan{};
    if (activates_focused_widget(action) && activation_delay > milliseconds(0)) {
        return RereadPlan{true, activation_delay + kTimerMargin};
    }
    return RereadPlan{true, milliseconds(0)};
}

RereadPlan action_reread_plan(milliseconds delay) {
    if (delay <= milliseconds(0)) return RereadPlan{};
    return RereadPlan{true, delay + kTimerMargin};
}

tree::QuietPlan quiet_plan(const RereadPlan& plan, uint32_t transaction_timeout_ms) {
    if (!plan.settle) return tree::QuietPlan{};
    const milliseconds cap(transaction_timeout_ms);
    return tree::QuietPlan{std::min(plan.min_span, cap), std::min(kInputPause, cap),
                           std::min(plan.min_span + kSettleLimit, cap)};
}

wire::Result<FrameTree> reread_after_act(LinuxBackend& backend, const wire::ActParams& params, bool foreground,
                                         const RereadPlan& plan) {
    const auto timeout_ms = static_cast<uint32_t>(transaction_timeout(backend).count());
    const tree::QuietPlan waits = quiet_plan(plan, timeout_ms);
    auto read = [&] { return reread_tree_after_act(backend, params, foreground); };
    if (waits.window <= milliseconds(0)) return read();
    return tree::read_until_unchanged<wire::Result<FrameTree>>(read, tree::same_tree, waits);
}

}  // namespace linux_backend
