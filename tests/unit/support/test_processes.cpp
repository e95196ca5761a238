// Processes that the tests start, ended by pid.
#include "support/test_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace test_support {

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, bool quiet) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a crashed test runner takes its children along
        if (::getppid() != parent) ::_exit(127);
        ::dup2(fds[1], STDOUT_FILENO);
        if (quiet) {
            int null_fd = ::open("/dev/null", O_WRONLY);
            if (null_fd >= 0) ::dup2(null_fd, STDERR_FILENO);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, fds[0]));
}

ChildProcess::~ChildProcess() {
    kill_now();
    ::close(out_fd_);
}

std::string ChildProcess::read_line(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        size_t nl = buffered_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd p{out_fd_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return {};
        char buf[256];
        ssize_t n = ::read(out_fd_, buf, sizeof buf);
        if (n <= 0) return {};
        buffered_.append(buf, static_cast<size_t>(n));
    }
}

void ChildProcess::stop() { ::kill(pid_, SIGSTOP); }
void ChildProcess::resume() { ::kill(pid_, SIGCONT); }

void ChildProcess::kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

PrivateBus start_private_bus() {
    PrivateBus bus;
    bus.daemon = ChildProcess::start({"/usr/bin/dbus-daemon", "--config-file=" LINUX_ATSPI_SOURCE_DIR "/tests/fixtures/private-bus.conf",
                                      "--nofork", "--print-address"},
                                     true);
    bus.address = bus.daemon->read_line(std::chrono::seconds(30));
    if (bus.address.empty()) throw std::runtime_error("dbus-daemon printed no address");
    return bus;
}

FixtureService start_python_service(const std::string& script, const std::string& address,
                                    const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {"/usr/bin/python3", LINUX_ATSPI_SOURCE_DIR "/tests/fixtures/" + script,
                                     "--address", address};
    argv.insert(argv.end(), extra.begin(), extra.end());
    FixtureService service;
    service.process = ChildProcess::start(argv, false);
    std::string line = service.process->read_line(std::chrono::seconds(60));
    if (line.rfind("ready ", 0) != 0) throw std::runtime_error(script + " did not start: " + line);
    service.unique_name = line.substr(6);
    return service;
}

FixtureService start_fixture_service(const std::string& address, const std::vector<std::string>& extra) {
    return start_python_service("bus_service.py", address, extra);
}

}  // namespace test_support
