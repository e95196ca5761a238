// ProviderError: the mapping from D-Bus failures and the rendering into reply text.
#include "linux/atspi/provider_error.h"

#include "linux/atspi/atspi_texts.h"

namespace linux_backend {

ProviderError provider_error_from_dbus(std::string_view context, BusError failure) {
    std::string message(context);
    message += texts::kFailedSeparator;
    message += failure.description();

    // An application's own connection closes when the application goes, and
    // a NoReply whose recipient has no owner left is that application gone.
    if (failure.peer_left || failure.recipient_left) return ProviderError::gone(std::move(message), true);
    // A connection that closed under a call says nothing about the application;
    // sd-bus reports it as NoReply, which would otherwise read as a time-out.
    if (failure.connection_closed) return ProviderError::other(std::move(message));
    if (failure.is_timed_out()) return ProviderError::timeout(std::move(message));

    const std::string& name = failure.name;
    if (name == names::kErrorNoReply || name == names::kErrorTimeout || name == names::kErrorTimedOut) {
        return ProviderError::timeout(std::move(message));
    }
    if (name == names::kErrorUnknownObject) return ProviderError::gone(std::move(message), false);
    if (name == names::kErrorServiceUnknown || name == names::kErrorNameHasNoOwner) {
        return ProviderError::gone(std::move(message), true);
    }
    return ProviderError::other(std::move(message));
}

std::string provider_error_text(ProviderError error) {
    std::string_view code;
    switch (error.kind) {
        case ProviderErrorKind::Timeout: code = texts::kProviderTimeout; break;
        case ProviderErrorKind::Gone: code = error.target_lost ? texts::kTargetLost : texts::kRefStale; break;
        case ProviderErrorKind::Other:
        case ProviderErrorKind::Coded: return std::move(error.message);
    }
    std::string text(code);
    text += ": ";
    text += error.message;
    return text;
}

}  // namespace linux_backend
