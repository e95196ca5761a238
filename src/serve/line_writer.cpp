// The one writer of standard output: whole lines under one lock.
#include "serve/line_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "wire/reply_encode.h"
#include "wire/wire_text.h"
#include "backend/stderr_line.h"
#include "backend/write_all.h"

namespace serve {

using namespace wire;
namespace {

// Guards standard output and the test sink; always the innermost lock.
std::mutex& output_lock() {
    static std::mutex m;
    return m;
}

LineSink& test_sink() {
    static LineSink sink;
    return sink;
}

}  // namespace

void write_line(std::string text) {
    text.push_back('\n');
    int err = 0;
    {
        std::lock_guard<std::mutex> lock(output_lock());
        if (test_sink()) {
            test_sink()(text);
            return;
        }
        err = backend::write_all(STDOUT_FILENO, text);
    }
    // A standard output that was never open counts as written.
    if (err != 0 && err != EBADF) {
        backend::write_stderr_line(std::string(wire::kStdoutFailed) + std::strerror(err) + "\n");
    }
}

void report_encode_failure(std::string_view message) {
    backend::write_stderr_line(std::string(wire::kReplyEncodeFailed).append(message) + "\n");
}

void write_reply(const Reply& reply) {
    std::string text;
    try {
        text = encode_reply(reply);
    } catch (const std::exception& e) {
        report_encode_failure(e.what());
        return;
    }
    write_line(std::move(text));
}

void emit_input_notice(const HeldInputReport& report) {
    std::string text;
    try {
        text = encode_input_notice(report);
    } catch (const std::exception& e) {
        report_encode_failure(e.what());
        return;
    }
    write_line(std::move(text));
}

void exit_after_output() {
    // Lines a host does not read hold the exit up only briefly.
    backend::flush_stderr_lines();
    output_lock().lock();
    ::_exit(0);
}

void set_line_sink_for_tests(LineSink sink) {
    std::lock_guard<std::mutex> lock(output_lock());
    test_sink() = std::move(sink);
}

}  // namespace serve
