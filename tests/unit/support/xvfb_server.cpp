// A private Xvfb for tests and a small xcb client for test windows.
#include "support/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace test_support {
namespace {

std::string find_in_path(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

bool wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void stop_process(pid_t pid) {
    ::kill(pid, SIGTERM);
    if (wait_exit(pid, std::chrono::seconds(3))) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

std::unique_ptr<XvfbServer> XvfbServer::start(const std::vector<std::string>& extra_args,
                                              std::string& why, bool& failed) {
    failed = false;
    std::string xvfb = find_in_path("Xvfb");
    if (xvfb.empty()) {
        why = "Xvfb is not installed";
        return nullptr;
    }
    failed = true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        why = std::string("pipe: ") + std::strerror(errno);
        return nullptr;
    }
    std::vector<std::string> args = {xvfb, "-displayfd", "3", "-screen", "0", "1280x1024x24",
                                     "-nolisten", "tcp", "-noreset", "-s", "0", "-dpms"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        why = std::string("fork: ") + std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return nullptr;
    }
    if (pid == 0) {
        // The server must not outlive a test binary that dies.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        if (fds[1] == 3) {
            ::fcntl(3, F_SETFD, 0);
        } else {
            ::dup2(fds[1], 3);
        }
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (number.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[32];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        stop_process(pid);
        why = "Xvfb did not report its display";
        return nullptr;
    }
    number.resize(number.find('\n'));
    failed = false;
    return std::unique_ptr<XvfbServer>(new XvfbServer(pid, ":" + number));
}

XvfbServer::~XvfbServer() { stop_process(pid_); }

std::optional<linux_backend::x11::X11State> XvfbServer::open_state() const {
    const char* old = std::getenv("DISPLAY");
    std::optional<std::string> saved;
    if (old != nullptr) saved = old;
    ::setenv("DISPLAY", display_.c_str(), 1);
    auto state = linux_backend::x11::open_x11();
    if (saved) {
        ::setenv("DISPLAY", saved->c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
    if (state) return std::move(*state);
    return std::nullopt;
}

TestClient::TestClient(const std::string& display) {
    int screen = 0;
    c_ = xcb_connect(display.c_str(), &screen);
    if (xcb_connection_has_error(c_) != 0) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
}

TestClient::~TestClient() {
    if (c_ != nullptr) xcb_disconnect(c_);
}

xcb_window_t TestClient::create_window(xcb_window_t parent, int16_t x, int16_t y, uint16_t width,
                                       uint16_t height, uint16_t border, bool override_redirect) {
    xcb_window_t w = xcb_generate_id(c_);
    uint32_t values[] = {override_redirect ? 1u : 0u};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, parent, x, y, width, height, border,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_OVERRIDE_REDIRECT, values);
    return w;
}

void TestClient::map(xcb_window_t window) { xcb_map_window(c_, window); }

void TestClient::destroy(xcb_window_t window) { xcb_destroy_window(c_, window); }

xcb_atom_t TestClient::atom(std::string_view name) {
    auto cookie = xcb_intern_atom(c_, 0, static_cast<uint16_t>(name.size()), name.data());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c_, cookie, nullptr);
    xcb_atom_t a = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
}

void TestClient::set_property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                              uint8_t format, const void* data, uint32_t units) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, property, type, format, units, data);
}

void TestClient::set_bytes(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                           std::string_view bytes) {
    set_property(window, property, type, 8, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void TestClient::set_card32(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                            const std::vector<uint32_t>& values) {
    set_property(window, property, type, 32, values.data(), static_cast<uint32_t>(values.size()));
}

void TestClient::sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

}  // namespace test_support
