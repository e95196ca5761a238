// Reading request lines from a file descriptor.
#pragma once

#include <string>
#include <string_view>

namespace serve {

class LineReader {
public:
    enum class Status { Line, End, Error };

    explicit LineReader(int fd) : fd_(fd) {}
    // Reads from `data` as if it were the whole input.
    explicit LineReader(std::string_view data) : fd_(-1), buf_(data), eof_(true) {}

    // Reads the next line into `line`: the bytes before the next line feed,
    // without a carriage return directly before it. The last line of the
    // input may lack the line feed and is then returned unchanged. A line
    // that is not valid UTF-8 is an error, as is a failed read; `error`
    // then holds the message.
    Status next(std::string& line, std::string& error);

private:
    int fd_;
    std::string buf_;
    size_t start_ = 0;  // first byte of buf_ not yet returned
    size_t scanned_ = 0;  // bytes from start_ known to hold no line feed
    bool eof_ = false;
};

}  // namespace serve
