// Writing a whole buffer to a descriptor.
#pragma once

#include <string_view>

namespace backend {

// Writes all of `data` to `fd`, retrying when interrupted or cut short;
// 0 on success, else the errno of the failure.
int write_all(int fd, std::string_view data) noexcept;

}  // namespace backend
