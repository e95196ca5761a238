// Diagnostic lines for people on standard error.
#include "backend/stderr_line.h"

#include <unistd.h>

#include "backend/write_all.h"

namespace backend {

void write_stderr_line(std::string_view line) noexcept { (void)write_all(STDERR_FILENO, line); }

}  // namespace backend
