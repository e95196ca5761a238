// The JSON text of reply and notification lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "wire/json_writer.h"
#include "wire/reply.h"

namespace wire {

std::string_view dispatch_name(Dispatch d);
std::string_view access_kind_name(AccessKind k);

std::string encode_reply(const Reply& reply);
// {"input":{"buttons":[...],"keys":[...]}}
std::string encode_input_notice(const HeldInputReport& report);
// {"access":{"authorized":...,"missing":[...]}}
std::string encode_access_notice(const AccessState& state);

void encode_access_state(JsonWriter& w, const AccessState& state);
void encode_screen_rect(JsonWriter& w, const ScreenRect& r);
void encode_tree_nodes(JsonWriter& w, const std::vector<NodeEntry>& nodes);
void encode_completeness(JsonWriter& w, const Completeness& c);

}  // namespace wire
