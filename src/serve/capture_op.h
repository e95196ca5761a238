// The "capture_image" operation: a window's pixels as a PNG image.
#pragma once

#include "linux/backend.h"
#include "serve/reply.h"
#include "serve/request.h"

namespace serve {

Reply run_capture_image(const Request& request, linux_backend::LinuxBackend& backend);

}  // namespace serve
