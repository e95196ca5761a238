// The backend object of one serving thread.
#include "linux/backend.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "backend/stderr_line.h"
#include "linux/backend_texts.h"

namespace linux_backend {

bool decide_wayland(const char* wayland_display, const char* session_type, bool has_xwayland) {
    if (wayland_display != nullptr && wayland_display[0] != '\0') return true;
    return (session_type != nullptr && std::strcmp(session_type, "wayland") == 0) || has_xwayland;
}

LinuxBackend open_linux_backend() {
    LinuxBackend backend;
    backend.x11 = x11::open_x11();
    auto* state = std::get_if<x11::X11State>(&backend.x11);
    bool xwayland = state != nullptr && x11::has_extension(state->connection.get(), "XWAYLAND");
    backend.is_wayland =
        decide_wayland(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"), xwayland);

    static std::once_flag logged;
    std::call_once(logged, [&] {
        std::string x11_text = state != nullptr ? "ok" : std::get<std::string>(backend.x11);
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

wire::Result<BusConnection::Ptr, std::string> a11y_connection(LinuxBackend& backend) {
    return backend.a11y.connect(backend.timeouts);
}

wire::AccessState probe_access() {
    LocateResult located = locate_a11y_bus();
    if (located) return wire::AccessState{true, {}, std::nullopt};
    return wire::AccessState{false, {wire::AccessKind::AccessibilityBus}, std::move(located).error()};
}

std::string a11y_disabled_hint(const LinuxBackend& backend) {
    const A11yBus* bus = backend.a11y.cached();
    if (bus != nullptr && bus->is_enabled && !bus->is_enabled.value()) {
        return std::string(texts::kA11yDisabledHint);
    }
    return "";
}

std::variant<x11::X11State*, std::string> require_x11(LinuxBackend& backend) {
    if (auto* state = std::get_if<x11::X11State>(&backend.x11)) return state;
    return texts::x11_unavailable(std::get<std::string>(backend.x11));
}

}  // namespace linux_backend
