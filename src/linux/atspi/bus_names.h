// D-Bus names the accessibility client calls, spelled once.
#pragma once

#include <string_view>

namespace linux_backend::names {

// The session bus service that hands out the accessibility bus.
inline constexpr std::string_view kA11yBusService = "org.a11y.Bus";
inline constexpr std::string_view kA11yBusPath = "/org/a11y/bus";
inline constexpr std::string_view kA11yBusInterface = "org.a11y.Bus";
inline constexpr std::string_view kA11yStatusInterface = "org.a11y.Status";
// What an application's root says of the application itself.
inline constexpr std::string_view kApplicationInterface = "org.a11y.atspi.Application";

}  // namespace linux_backend::names
