// How long an application may still be carrying out an action after its
// action call has answered, by the toolkit the application names.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "linux/dbus/bus_connection.h"

namespace linux_backend {

// GTK 4 emits a button's "clicked" on a 250 ms timer after an activation
// (to show the button pressed) and turns a switch at the end of a 100 ms
// animation; Qt clicks a button 100 ms after its press action
// (animateClick). GTK 3 and toolkits not known here act within the call.
// `toolkit` and `version` are what Application.ToolkitName and Version say.
std::chrono::milliseconds toolkit_effect_delay(std::string_view toolkit, std::string_view version);

// The same for application `app` (a unique bus name), asked of it once per
// connection; nothing when it cannot say.
std::chrono::milliseconds app_effect_delay(const BusConnection::Ptr& conn, const std::string& app);

}  // namespace linux_backend
