// The one writer of standard output: whole lines under one lock.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "wire/reply.h"

namespace serve {

using namespace wire;

// Writes one finished JSON text as a line. A write failure is reported on
// standard error and the line is lost; the caller carries on.
void write_line(std::string text);

// Reports an encoding failure instead of a line.
void report_encode_failure(std::string_view message);

void write_reply(const Reply& reply);
void emit_input_notice(const HeldInputReport& report);

// Ends the process with exit status 0 once no line is being written, so the
// host never sees half a line.
[[noreturn]] void exit_after_output();

// Tests replace standard output by a recording sink; null restores it.
using LineSink = std::function<void(std::string_view line)>;
void set_line_sink_for_tests(LineSink sink);

}  // namespace serve
