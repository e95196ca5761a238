// The "act" operation of the Linux backend: the background kinds as AT-SPI
// calls run through the action-call launcher, the foreground kinds handed to
// the input route, and the tree read again afterwards.
#pragma once

#include <cstdint>
#include <functional>

#include "backend/action_call.h"
#include "linux/ops/act_reread.h"
#include "linux/ops/act_result.h"
#include "linux/backend.h"
#include "linux/atspi/refs.h"
#include "wire/request.h"

namespace linux_backend {

// Whether the act's request has been cancelled meanwhile (looked up, not consumed).
using CancelCheck = std::function<bool()>;

// `foreground` is the request's flag; it only switches the foreground facts
// of the tree read after the action. `cancelled` is for the input route.
ActResult dispatch_action(LinuxBackend& backend, const wire::ActParams& params, bool foreground,
                          const CancelCheck& cancelled);

// The result of an outcome: a not-dispatched one carries the marker that
// nothing was re-read; otherwise the tree is read again by `plan` (unless the
// call has not returned, when the application is left alone).
ActResult with_observation(LinuxBackend& backend, const wire::ActParams& p, bool foreground, ActOutcome outcome,
                           const RereadPlan& plan = {});

using BoxedCall = wire::Result<backend::ActionCall>;

BoxedCall prepare_set_value_call(const BusConnection::Ptr& conn, const ObjectRef& control, double value);
BoxedCall prepare_do_action_call(const BusConnection::Ptr& conn, const ObjectRef& control, int32_t index);

// The parent's Selection and the node's index in it.
struct SelectionTarget {
    Proxy selection;
    int32_t index = 0;
};
wire::Result<SelectionTarget> prepare_selection_call(const BusConnection::Ptr& conn,
                                                     const ResolvedNode& node);

}  // namespace linux_backend
