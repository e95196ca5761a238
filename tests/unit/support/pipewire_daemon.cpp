// The private PipeWire of the frame-grab tests.
#include "support/pipewire_daemon.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace test_support {

namespace {
using namespace std::chrono_literals;

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}
}  // namespace

std::vector<std::string> PipeWireDaemon::env_command(const std::vector<std::string>& argv) const {
    // env execs the program in place, so the child's pid is the program's own.
    std::vector<std::string> cmd = {"/usr/bin/env",
                                    "XDG_RUNTIME_DIR=" + dir_ + "/run",
                                    "PIPEWIRE_RUNTIME_DIR=" + dir_ + "/run",
                                    "XDG_CONFIG_HOME=" + dir_ + "/config",
                                    "XDG_STATE_HOME=" + dir_ + "/state",
                                    "XDG_DATA_HOME=" + dir_ + "/data",
                                    "HOME=" + dir_,
                                    "DBUS_SESSION_BUS_ADDRESS=" + bus_.address,
                                    "PIPEWIRE_REMOTE=pipewire-0",
                                    "DISPLAY=",
                                    "WAYLAND_DISPLAY="};
    cmd.insert(cmd.end(), argv.begin(), argv.end());
    return cmd;
}

PipeWireDaemon::PipeWireDaemon() {
    char tmpl[] = "/tmp/pipewire-test-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    for (const char* sub : {"/run", "/config", "/state", "/data"}) ::mkdir((dir_ + sub).c_str(), 0700);
    socket_ = dir_ + "/run/pipewire-0";
    try {
        bus_ = start_private_bus();
        pipewire_ = ChildProcess::start(env_command({"/usr/bin/pipewire"}), true);
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!exists(socket_)) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("pipewire made no socket");
            std::this_thread::sleep_for(20ms);
        }
        wireplumber_ = ChildProcess::start(env_command({"/usr/bin/wireplumber"}), true);
    } catch (...) {
        std::filesystem::remove_all(dir_);
        throw;
    }
}

PipeWireDaemon::~PipeWireDaemon() {
    sources_.clear();
    wireplumber_.reset();
    pipewire_.reset();
    bus_.daemon.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

linux_backend::OwnedFd PipeWireDaemon::connect() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot connect to " + socket_);
    }
    return linux_backend::OwnedFd(fd);
}

uint32_t PipeWireDaemon::start_source(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {PW_VIDEO_SOURCE};
    argv.insert(argv.end(), options.begin(), options.end());
    sources_.push_back(ChildProcess::start(env_command(argv), true));
    std::string line = sources_.back()->read_line(60s);
    if (line.rfind("ready ", 0) != 0) throw std::runtime_error("video source did not start: " + line);
    return static_cast<uint32_t>(std::stoul(line.substr(6)));
}

}  // namespace test_support
