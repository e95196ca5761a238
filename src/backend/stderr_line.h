// Diagnostic lines for people on standard error, each written whole.
#pragma once

#include <chrono>
#include <string_view>

namespace backend {

// How long the process waits, when it ends, for queued lines to move on
// towards a standard error that nobody may be reading.
inline constexpr std::chrono::milliseconds kStderrFlushWait{1000};

// Queues `line` (which carries its own trailing line feed) for standard error
// and returns at once: a writer thread of its own writes the lines in order,
// each whole, so lines from different threads never interleave and a host
// that does not read standard error holds up no one. While it does not, a
// bounded number of lines wait and later ones are dropped; one line then
// tells how many. Failures are ignored: there is nowhere left to report them.
void write_stderr_line(std::string_view line) noexcept;

// Waits until the lines queued so far are written, giving up once `limit`
// passed without a line written (see StderrQueue::flush).
void flush_stderr_lines(std::chrono::milliseconds limit = kStderrFlushWait) noexcept;

// Ends the process by abort, after giving the queued lines their chance.
[[noreturn]] void abort_after_stderr() noexcept;

}  // namespace backend
