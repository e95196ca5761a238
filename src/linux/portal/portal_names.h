// D-Bus names of the desktop portal, spelled once.
#pragma once

#include <string_view>

namespace linux_backend::portal::names {

inline constexpr std::string_view kService = "org.freedesktop.portal.Desktop";
inline constexpr std::string_view kPath = "/org/freedesktop/portal/desktop";

inline constexpr std::string_view kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
inline constexpr std::string_view kScreenCast = "org.freedesktop.portal.ScreenCast";
inline constexpr std::string_view kRequest = "org.freedesktop.portal.Request";
inline constexpr std::string_view kSession = "org.freedesktop.portal.Session";

inline constexpr std::string_view kResponse = "Response";
inline constexpr std::string_view kClosed = "Closed";
inline constexpr std::string_view kClose = "Close";
inline constexpr std::string_view kOpenPipeWireRemote = "OpenPipeWireRemote";

// Capability properties.
inline constexpr std::string_view kAvailableDeviceTypes = "AvailableDeviceTypes";
inline constexpr std::string_view kVersion = "version";
inline constexpr std::string_view kAvailableSourceTypes = "AvailableSourceTypes";
inline constexpr std::string_view kAvailableCursorModes = "AvailableCursorModes";

// The message bus itself, asked who owns the portal's name.
inline constexpr std::string_view kBus = "org.freedesktop.DBus";
inline constexpr std::string_view kBusPath = "/org/freedesktop/DBus";
inline constexpr std::string_view kGetNameOwner = "GetNameOwner";

// The option every request carries so that its request path is known before the call.
inline constexpr std::string_view kHandleToken = "handle_token";

}  // namespace linux_backend::portal::names
