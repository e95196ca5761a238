// The body of a "wait" request's own thread.
#pragma once

#include "wire/request.h"
#include "serve/server_shared.h"

namespace serve {

using namespace wire;

// Admits, polls the condition until it holds, the target goes, the time is
// up or the host cancels, reads the final tree and writes the one reply.
void run_wait_request(Request request, SharedState shared);

}  // namespace serve
