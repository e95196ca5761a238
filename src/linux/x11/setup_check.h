// Asking an X server, over a connection of our own, whether it accepts a
// client with a given authorization, before libxcb connects: libxcb copies a
// refusal to standard error as the server wrote it, over several lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace linux_backend::x11 {

// The socket of local display `display`: the abstract address first, then
// the file; -1 with errno set when neither connects.
int connect_local_socket(int display, bool abstract_only);

// The server's refusal, folded to one line, when the server on `fd` refuses
// a client presenting `name`/`data` (both empty: no authorization); nothing
// when it accepts or when it cannot be asked. Closes `fd`.
std::optional<std::string> server_refusal(int fd, std::string_view name, std::string_view data);

}  // namespace linux_backend::x11
