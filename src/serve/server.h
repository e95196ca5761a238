// The server process: start-up, the request read loop and the worker.
#pragma once

namespace serve {

// The process entry. Ends the process with exit status 0 at the end of
// standard input or on a read failure; never returns.
[[noreturn]] void run_server();

}  // namespace serve
