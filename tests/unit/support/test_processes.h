// Processes that the tests start: a private dbus-daemon (without service
// activation) and the fixture service.
// Each is ended by its pid when its owner goes, whether the test passed or not.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace test_support {

class ChildProcess {
public:
    // Starts `argv` with its standard output on a pipe that read_line reads;
    // standard error goes to /dev/null when `quiet`.
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv, bool quiet);
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // One line of standard output without its line feed; empty on time-out or end.
    std::string read_line(std::chrono::milliseconds limit);
    void stop();      // SIGSTOP
    void resume();    // SIGCONT
    void kill_now();  // SIGKILL and reap

private:
    ChildProcess(pid_t pid, int out_fd) : pid_(pid), out_fd_(out_fd) {}
    pid_t pid_;
    int out_fd_;
    std::string buffered_;
};

// A private session bus.
struct PrivateBus {
    std::unique_ptr<ChildProcess> daemon;
    std::string address;
};
PrivateBus start_private_bus();

// A Python service of tests/fixtures that prints "ready <unique name>" once it serves.
struct FixtureService {
    std::unique_ptr<ChildProcess> process;
    std::string unique_name;
};
// tests/fixtures/`script` on `address`, with extra arguments.
FixtureService start_python_service(const std::string& script, const std::string& address,
                                    const std::vector<std::string>& extra);
// tests/fixtures/bus_service.py on `address`, with extra arguments.
FixtureService start_fixture_service(const std::string& address, const std::vector<std::string>& extra = {});

}  // namespace test_support
