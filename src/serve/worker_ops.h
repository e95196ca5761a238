// The worker's desktop operations, each yielding its one reply.
#pragma once

#include "linux/backend.h"
#include "serve/reply.h"
#include "serve/request.h"

namespace serve {

Reply run_list_windows(const Request& request, linux_backend::LinuxBackend& backend);
Reply run_read_tree(const Request& request, linux_backend::LinuxBackend& backend);
Reply run_read_text(const Request& request, linux_backend::LinuxBackend& backend);

}  // namespace serve
