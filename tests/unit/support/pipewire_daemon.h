// A private PipeWire with its session manager for the frame-grab tests:
// pipewire and wireplumber on a private session bus under a runtime folder
// of their own, and test video sources on it. Every process is ended by its
// pid when its owner goes; the folder is removed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "linux/dbus/bus_message.h"
#include "support/test_processes.h"

namespace test_support {

class PipeWireDaemon {
public:
    // Starts the daemons, or throws with the reason.
    PipeWireDaemon();
    ~PipeWireDaemon();

    const std::string& socket_path() const { return socket_; }
    // A new connection to the daemon, as the portal would hand it out.
    linux_backend::OwnedFd connect() const;

    // A test video source (tests/fixtures/pw_video_source.c) with `options`;
    // returns its node id.
    uint32_t start_source(const std::vector<std::string>& options);

private:
    std::vector<std::string> env_command(const std::vector<std::string>& argv) const;

    std::string dir_;
    std::string socket_;
    PrivateBus bus_;
    std::unique_ptr<ChildProcess> pipewire_;
    std::unique_ptr<ChildProcess> wireplumber_;
    std::vector<std::unique_ptr<ChildProcess>> sources_;
};

}  // namespace test_support
