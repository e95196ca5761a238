// The backend object of one serving thread.
#include "linux/backend.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "backend/stderr_line.h"
#include "linux/associate.h"
#include "linux/backend_texts.h"

namespace linux_backend {

bool decide_wayland(const char* wayland_display, const char* session_type, bool has_xwayland) {
    if (wayland_display != nullptr && wayland_display[0] != '\0') return true;
    return (session_type != nullptr && std::strcmp(session_type, "wayland") == 0) || has_xwayland;
}

LinuxBackend open_linux_backend() {
    LinuxBackend backend;
    backend.x11 = x11::open_x11();
    bool xwayland = backend.x11 && x11::has_extension(backend.x11->connection.get(), "XWAYLAND");
    backend.is_wayland =
        decide_wayland(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"), xwayland);

    static std::once_flag logged;
    std::call_once(logged, [&] {
        std::string x11_text = backend.x11 ? "ok" : backend.x11.error();
        backend::write_stderr_line("x11=" + x11_text + " wayland=" +
                                 (backend.is_wayland ? "true" : "false") + "\n");
    });
    return backend;
}

backend::Timeouts set_timeouts(LinuxBackend& backend, uint32_t connection_timeout_ms,
                               uint32_t transaction_timeout_ms) {
    backend.timeouts = backend::Timeouts{connection_timeout_ms, transaction_timeout_ms};
    backend.a11y.reset();
    return *backend.timeouts;
}

wire::Result<BusConnection::Ptr> a11y_connection(LinuxBackend& backend) {
    return backend.a11y.connect(backend.timeouts);
}

std::optional<wire::AccessState> probe_access() {
    LocateOutcome located = find_a11y_bus();
    if (located) return wire::AccessState{true, {}, std::nullopt};
    if (located.error().resource_failure) return std::nullopt;
    return wire::AccessState{false, {wire::AccessKind::AccessibilityBus}, std::move(located.error().text)};
}

std::string a11y_disabled_hint(const LinuxBackend& backend) {
    const A11yBus* bus = backend.a11y.cached();
    if (bus != nullptr && bus->is_enabled && !bus->is_enabled.value()) {
        return std::string(texts::kA11yDisabledHint);
    }
    return "";
}

wire::Result<x11::X11State*> require_x11(LinuxBackend& backend) {
    if (!backend.x11) return wire::err(texts::x11_unavailable(backend.x11.error()));
    if (auto failure = x11::connection_failure(*backend.x11)) return wire::err(texts::x11_unavailable(*failure));
    return &*backend.x11;
}

std::optional<std::string> lost_x11(LinuxBackend& backend) {
    if (!backend.x11) return std::nullopt;
    if (auto failure = x11::connection_failure(*backend.x11)) return texts::x11_unavailable(*failure);
    return std::nullopt;
}

std::optional<std::string> x11_target_failure(LinuxBackend& backend, int64_t target) {
    if (target < 0 || target > kMaxWindowId) return std::nullopt;
    auto x = require_x11(backend);
    if (!x) return std::move(x).error();
    return std::nullopt;
}

wire::Result<BusConnection::Ptr> a11y_connection_for(LinuxBackend& backend, int64_t target) {
    if (auto failure = x11_target_failure(backend, target)) return wire::err(std::move(*failure));
    return a11y_connection(backend);
}

wire::Result<std::vector<x11::WindowRecord>> client_windows(LinuxBackend& backend) {
    auto x = require_x11(backend);
    if (!x) return wire::err(std::move(x).error());
    return x11::list_client_windows(**x);
}

std::optional<std::string> client_windows_failure(LinuxBackend& backend) {
    auto x = require_x11(backend);
    if (!x) return std::move(x).error();
    return x11::client_list_failure(**x);
}

std::vector<x11::WindowRecord> client_windows_or_empty(LinuxBackend& backend) {
    return x11::client_windows_or_empty(backend.x11 ? &*backend.x11 : nullptr);
}

}  // namespace linux_backend
