// Reading request lines from a file descriptor.
#include "serve/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "wire/utf8.h"

namespace serve {

using namespace wire;

LineReader::Status LineReader::next(std::string& line, std::string& error) {
    for (;;) {
        const char* base = buf_.data() + start_;
        size_t avail = buf_.size() - start_;
        const void* nl = avail > scanned_ ? std::memchr(base + scanned_, '\n', avail - scanned_)
                                          : nullptr;
        if (nl != nullptr || (eof_ && avail > 0)) {
            size_t len;
            size_t consumed;
            if (nl != nullptr) {
                len = static_cast<size_t>(static_cast<const char*>(nl) - base);
                consumed = len + 1;
                if (len > 0 && base[len - 1] == '\r') --len;
            } else {
                len = avail;
                consumed = avail;
            }
            line.assign(base, len);
            start_ += consumed;
            scanned_ = 0;
            if (!is_valid_utf8(line)) {
                error = "stream did not contain valid UTF-8";
                return Status::Error;
            }
            return Status::Line;
        }
        if (eof_) return Status::End;
        scanned_ = avail;
        // Drop returned bytes before reading more.
        if (start_ > 0 && start_ >= buf_.size() / 2) {
            buf_.erase(0, start_);
            start_ = 0;
        }
        size_t old = buf_.size();
        buf_.resize(old + 65536);
        ssize_t n;
        do {
            n = ::read(fd_, buf_.data() + old, 65536);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            int err = errno;
            buf_.resize(old);
            // A standard input that was never open is an empty one.
            if (err == EBADF) {
                eof_ = true;
                continue;
            }
            error = std::strerror(err);
            return Status::Error;
        }
        buf_.resize(old + static_cast<size_t>(n));
        if (n == 0) eof_ = true;
    }
}

}  // namespace serve
