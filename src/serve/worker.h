// The worker thread: serves queued requests one at a time.
#pragma once

#include <memory>

#include "serve/request_queue.h"
#include "serve/server_shared.h"

namespace serve {

using namespace wire;

// Body of the worker thread.
void worker_thread_main(std::shared_ptr<RequestQueue> queue, SharedState shared);

// The worker loop; returns when the queue is closed.
void run_worker(RequestQueue& queue, const SharedState& shared);

}  // namespace serve
