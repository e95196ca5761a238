// D-Bus names the accessibility client calls, spelled once.
#pragma once

#include <string_view>

namespace linux_backend::names {

// The session bus service that hands out the accessibility bus.
inline constexpr std::string_view kA11yBusService = "org.a11y.Bus";
inline constexpr std::string_view kA11yBusPath = "/org/a11y/bus";
inline constexpr std::string_view kA11yBusInterface = "org.a11y.Bus";
inline constexpr std::string_view kA11yStatusInterface = "org.a11y.Status";

// D-Bus error names that classify a failure.
inline constexpr std::string_view kErrorNoReply = "org.freedesktop.DBus.Error.NoReply";
inline constexpr std::string_view kErrorTimeout = "org.freedesktop.DBus.Error.Timeout";
inline constexpr std::string_view kErrorTimedOut = "org.freedesktop.DBus.Error.TimedOut";
inline constexpr std::string_view kErrorUnknownObject = "org.freedesktop.DBus.Error.UnknownObject";
inline constexpr std::string_view kErrorServiceUnknown = "org.freedesktop.DBus.Error.ServiceUnknown";
inline constexpr std::string_view kErrorNameHasNoOwner = "org.freedesktop.DBus.Error.NameHasNoOwner";

}  // namespace linux_backend::names
