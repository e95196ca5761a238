// A private Xvfb for tests, started with -displayfd and ended by its pid, plus
// a small xcb client that makes test windows the way an application would.
#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linux/x11/connection.h"

namespace test_support {

class XvfbServer {
public:
    // Starts a server with the given extra arguments. Returns nothing and sets
    // `why` when Xvfb is not installed (skipped) or fails to start (`failed`).
    static std::unique_ptr<XvfbServer> start(const std::vector<std::string>& extra_args,
                                             std::string& why, bool& failed);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& display() const { return display_; }

    // The backend's connection to this server (DISPLAY is set only for the call).
    std::optional<linux_backend::x11::X11State> open_state() const;

private:
    XvfbServer(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
    pid_t pid_;
    std::string display_;
};

// A client connection that creates windows and sets their properties.
class TestClient {
public:
    explicit TestClient(const std::string& display);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool ok() const { return c_ != nullptr && xcb_connection_has_error(c_) == 0; }
    xcb_connection_t* connection() const { return c_; }
    xcb_window_t root() const { return root_; }

    xcb_window_t create_window(xcb_window_t parent, int16_t x, int16_t y, uint16_t width,
                               uint16_t height, uint16_t border = 0, bool override_redirect = false);
    void map(xcb_window_t window);
    void destroy(xcb_window_t window);
    xcb_atom_t atom(std::string_view name);
    void set_property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint8_t format,
                      const void* data, uint32_t units);
    void set_bytes(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::string_view bytes);
    void set_card32(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                    const std::vector<uint32_t>& values);
    // Waits until the server has handled everything sent so far.
    void sync();

private:
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
};

}  // namespace test_support
