// Test tool: the process-wide portal state over the session bus of the
// environment, as the backend opens it.
//   portal-probe GO_FILE
// Prints whether the slot starts empty, tries the set-up once, waits until
// GO_FILE exists (the test changes the portal meanwhile), tries twice more,
// and prints each outcome and whether the later calls shared one state.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "linux/portal/portal_state.h"

using namespace linux_backend::portal;

namespace {

void print_outcome(const PortalResult<std::shared_ptr<PortalState>>& r) {
    if (r) {
        std::printf("ok\n");
    } else {
        std::printf("err %s\n", r.error().c_str());
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: portal-probe GO_FILE\n");
        return 2;
    }
    std::printf("slot %s\n", existing_portal_state() ? "set" : "empty");
    auto first = open_portal_state(5000);
    print_outcome(first);
    std::printf("slot %s\n", existing_portal_state() ? "set" : "empty");
    std::fflush(stdout);

    for (int i = 0; i < 1000 && ::access(argv[1], F_OK) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto second = open_portal_state(5000);
    print_outcome(second);
    auto third = open_portal_state(5000);
    print_outcome(third);
    const bool shared = second && third && *second == *third && existing_portal_state() == *second;
    std::printf("shared %s\n", shared ? "yes" : "no");
    std::fflush(stdout);
    return 0;
}
