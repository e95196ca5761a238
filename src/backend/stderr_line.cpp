// Diagnostic lines for people on standard error.
#include "backend/stderr_line.h"

#include <cerrno>
#include <unistd.h>

namespace backend {

void write_stderr_line(std::string_view line) noexcept {
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace backend
