// ProviderError: a failed accessibility call, classified once where it failed.
#pragma once

#include <string>
#include <string_view>

#include "wire/result.h"
#include "linux/dbus/bus_error.h"

namespace linux_backend {

enum class ProviderErrorKind {
    Timeout,  // no answer within the time limit
    Gone,     // the object (or with target_lost its whole application) is no longer there
    Other,    // any other failure; reaches the host without a code
    Coded,    // a message that already begins with its code
};

struct ProviderError {
    ProviderErrorKind kind = ProviderErrorKind::Other;
    std::string message;
    bool target_lost = false;  // meaningful for Gone only

    static ProviderError timeout(std::string message) { return {ProviderErrorKind::Timeout, std::move(message), false}; }
    static ProviderError gone(std::string message, bool target_lost) {
        return {ProviderErrorKind::Gone, std::move(message), target_lost};
    }
    static ProviderError other(std::string message) { return {ProviderErrorKind::Other, std::move(message), false}; }
    static ProviderError coded(std::string message) { return {ProviderErrorKind::Coded, std::move(message), false}; }

    bool is_timeout() const { return kind == ProviderErrorKind::Timeout; }
    bool is_gone() const { return kind == ProviderErrorKind::Gone; }
    // A node's optional facts are merely absent after other failures.
    bool is_fatal_to_optional() const { return is_timeout() || is_gone(); }
};

template <class T>
using ProviderResult = wire::Result<T, ProviderError>;

// "{context}失败：{description}", classified by the failure's kind and error name.
ProviderError provider_error_from_dbus(std::string_view context, BusError failure);

// The text for a reply: the code, ": " and the message, or the message alone.
std::string provider_error_text(ProviderError error);

template <class T>
ProviderResult<T> map_dbus_error(BusResult<T> result, std::string_view context) {
    if (!result) return wire::err(provider_error_from_dbus(context, std::move(result).error()));
    return std::move(result).value();
}

}  // namespace linux_backend
