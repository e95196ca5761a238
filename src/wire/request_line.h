// From one request line to a decoded request or the reply that refuses it.
#pragma once

#include <string_view>
#include <variant>

#include "wire/json_value.h"
#include "wire/reply.h"
#include "wire/request.h"

namespace wire {

struct SkipLine {};

// A blank line, a request, or the "bad_json"/"bad_request" reply to send.
using LineOutcome = std::variant<SkipLine, Request, Reply>;

// `doc` is scratch space reused from line to line.
LineOutcome process_request_line(std::string_view line, json::Document& doc);

// Whether the line holds only white space.
bool is_blank_line(std::string_view line);

}  // namespace wire
