// Diagnostic lines for people on standard error, each written whole.
#pragma once

#include <string_view>

namespace backend {

// Writes `line` (which carries its own trailing line feed) in one write call,
// so lines from different threads never interleave. Failures are ignored:
// there is nowhere left to report them.
void write_stderr_line(std::string_view line) noexcept;

}  // namespace backend
