// The operations that bind the host and register cancellations.
#pragma once

#include "linux/ops.h"
#include "wire/reply.h"
#include "wire/request.h"
#include "serve/server_shared.h"

namespace serve {

using namespace wire;

// "handshake", on the worker after admission.
Reply run_handshake(const Request& request, linux_backend::LinuxBackend& backend,
                    const SharedState& shared);

// "bind_connection" and "cancel", on the main thread; they admit themselves.
Reply serve_bind_connection(const Request& request, const SharedState& shared);
Reply serve_cancel(const Request& request, const SharedState& shared);

}  // namespace serve
