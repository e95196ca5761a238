// Entry point of the linux-atspi backend.
#include <malloc.h>

#include "serve/server.h"

int main() {
    // glibc gives every thread that allocates an arena of its own, up to
    // eight per core, and each keeps the memory freed in it: with a thread
    // per wait and the encoder's threads per capture, a process that runs
    // for hours would hold several times the memory its work needs. Two
    // arenas serve this process's load without slowing captures.
    mallopt(M_ARENA_MAX, 2);
    serve::run_server();
}
