// State shared by the server's threads for the life of the process.
#pragma once

#include <memory>

namespace serve {

struct ServerShared {};

using SharedState = std::shared_ptr<ServerShared>;

}  // namespace serve
