// Decoding a parsed request line into a `Request`.
#pragma once

#include <string>

#include "wire/decode_support.h"
#include "wire/json_value.h"
#include "wire/request.h"
#include "wire/result.h"

namespace wire {

// The request, or the decoding message (without "bad_request: ").
Result<Request> decode_request(json::Value v);

decode::Failure decode_action_spec(json::Value v, ActionSpec& out);
decode::Failure decode_drag_target(json::Value v, DragTarget& out);
decode::Failure decode_screen_rect(json::Value v, ScreenRect& out);
decode::Failure decode_screen_point(json::Value v, ScreenPoint& out);

// The reply id of a line that parsed: its "id" when that is a string.
std::string reply_id_of(json::Value v);

}  // namespace wire
