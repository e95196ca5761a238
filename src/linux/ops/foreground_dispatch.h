// The foreground kinds of "act": the route, the window and geometry checks,
// the landing points from refs or points, then the executor.
#pragma once

#include "linux/ops/act_dispatch.h"

namespace linux_backend {

ActResult dispatch_foreground_action(LinuxBackend& backend, const wire::ActParams& params, bool foreground,
                                    const CancelCheck& cancelled);

}  // namespace linux_backend
