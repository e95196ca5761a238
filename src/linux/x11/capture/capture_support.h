// Whether the X server offers what window capture needs: Composite and DAMAGE.
#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <string>

#include "linux/x11/connection.h"

namespace linux_backend::x11 {

// Whether the server has the extension (its data is cached by libxcb).
bool extension_present(xcb_connection_t* c, xcb_extension_t* extension);

// Asks the server for both extensions' versions (Composite 0.4, DAMAGE 1.1);
// the refusal text of the first that is absent or fails, or nothing. A
// request of an absent extension is never sent: libxcb would close the
// connection.
std::optional<std::string> query_capture_extensions(xcb_connection_t* c);

// `query_capture_extensions` once per connection; later calls give the kept
// result.
std::optional<std::string> check_capture_support(X11State& x);

}  // namespace linux_backend::x11
