// Decoding the request envelope, the operations and their parameters.
#include "wire/request_decode.h"

#include "wire/wire_names.h"

namespace wire {

using decode::Failure;
using decode::Field;
using json::Kind;
using json::Member;
using json::Value;

namespace {

constexpr std::array<Field<ScreenRect>, 4> kScreenRectFields{{
    {"x", [](Value v, ScreenRect& o) { return decode::read_i32(v, o.x); }, true},
    {"y", [](Value v, ScreenRect& o) { return decode::read_i32(v, o.y); }, true},
    {"width", [](Value v, ScreenRect& o) { return decode::read_i32(v, o.width); }, true},
    {"height", [](Value v, ScreenRect& o) { return decode::read_i32(v, o.height); }, true},
}};

constexpr std::array<Field<ScreenPoint>, 2> kScreenPointFields{{
    {"x", [](Value v, ScreenPoint& o) { return decode::read_i32(v, o.x); }, true},
    {"y", [](Value v, ScreenPoint& o) { return decode::read_i32(v, o.y); }, true},
}};

constexpr std::array<Field<Popup>, 3> kPopupFields{{
    {"window", [](Value v, Popup& o) { return decode::read_i64(v, o.window); }, true},
    {"title", [](Value v, Popup& o) { return decode::read_string(v, o.title); }, false},
    {"screen", [](Value v, Popup& o) { return decode_screen_rect(v, o.screen); }, true},
}};

Failure decode_popup(Value v, Popup& out) {
    return decode::decode_record(v, kPopupFields, out, "struct Popup",
                                 "struct Popup with 3 elements");
}

Failure decode_popup_list(Value v, std::vector<Popup>& out) {
    if (v.kind() != Kind::Array) return decode::invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.items().size());
    for (uint32_t index : v.items()) {
        Popup p;
        if (Failure f = decode_popup(v.item(index), p)) return f;
        out.push_back(std::move(p));
    }
    return std::nullopt;
}

constexpr std::array<Field<ReadLimits>, 3> kReadLimitsFields{{
    {"maxNodes", [](Value v, ReadLimits& o) { return decode::read_u32(v, o.max_nodes); }, true},
    {"maxDepth", [](Value v, ReadLimits& o) { return decode::read_u32(v, o.max_depth); }, true},
    {"timeBudgetMs",
     [](Value v, ReadLimits& o) { return decode::read_u64(v, o.time_budget_ms); }, true},
}};

// `ReadLimits` from the members of "params" that the operation left over.
Failure decode_read_limits(Value ctx, std::span<const Member> rest, ReadLimits& out) {
    return decode::decode_members(ctx, rest, kReadLimitsFields, out, nullptr);
}

constexpr std::array<Field<HandshakeParams>, 2> kHandshakeFields{{
    {"connectionTimeoutMs",
     [](Value v, HandshakeParams& o) { return decode::read_u32(v, o.connection_timeout_ms); },
     true},
    {"transactionTimeoutMs",
     [](Value v, HandshakeParams& o) { return decode::read_u32(v, o.transaction_timeout_ms); },
     true},
}};

constexpr std::array<Field<CancelParams>, 1> kCancelFields{{
    {"target", [](Value v, CancelParams& o) { return decode::read_string(v, o.target); }, true},
}};

constexpr std::array<Field<ReadTreeParams>, 1> kReadTreeFields{{
    {"window", [](Value v, ReadTreeParams& o) { return decode::read_i64(v, o.window); }, true},
}};

// The read options of "read_tree", decoded from the members left over.
constexpr std::array<Field<ReadTreeParams>, 3> kReadTreeOptionFields{{
    {"includeValue",
     [](Value v, ReadTreeParams& o) { return decode::read_bool(v, o.include_value); }, false},
    {"includeState",
     [](Value v, ReadTreeParams& o) { return decode::read_bool(v, o.include_state); }, false},
    {"root", [](Value v, ReadTreeParams& o) { return decode::read_optional_string(v, o.root); },
     false},
}};

constexpr std::array<Field<ActParams>, 7> kActFields{{
    {"window", [](Value v, ActParams& o) { return decode::read_i64(v, o.window); }, true},
    {"ref", [](Value v, ActParams& o) { return decode::read_optional_string(v, o.ref); }, false},
    {"root", [](Value v, ActParams& o) { return decode::read_optional_string(v, o.root); }, false},
    {"point",
     [](Value v, ActParams& o) -> Failure {
         if (v.is_null()) {
             o.point.reset();
             return std::nullopt;
         }
         return decode_screen_point(v, o.point.emplace());
     },
     false},
    {"expectGeneration",
     [](Value v, ActParams& o) { return decode::read_optional_string(v, o.expect_generation); },
     false},
    {"expectPopups", [](Value v, ActParams& o) { return decode_popup_list(v, o.expect_popups); },
     false},
    {"action", [](Value v, ActParams& o) { return decode_action_spec(v, o.action); }, true},
}};

constexpr std::array<Field<ReadTextParams>, 3> kReadTextFields{{
    {"window", [](Value v, ReadTextParams& o) { return decode::read_i64(v, o.window); }, true},
    {"ref", [](Value v, ReadTextParams& o) { return decode::read_string(v, o.ref); }, true},
    {"maxChars", [](Value v, ReadTextParams& o) { return decode::read_u32(v, o.max_chars); },
     true},
}};

constexpr std::array<Field<CaptureImageParams>, 6> kCaptureImageFields{{
    {"window", [](Value v, CaptureImageParams& o) { return decode::read_i64(v, o.window); },
     true},
    {"region",
     [](Value v, CaptureImageParams& o) -> Failure {
         if (v.is_null()) {
             o.region.reset();
             return std::nullopt;
         }
         return decode_screen_rect(v, o.region.emplace());
     },
     false},
    {"expectGeneration",
     [](Value v, CaptureImageParams& o) {
         return decode::read_optional_string(v, o.expect_generation);
     },
     false},
    {"maxEdge", [](Value v, CaptureImageParams& o) { return decode::read_u32(v, o.max_edge); },
     true},
    {"maxBytes", [](Value v, CaptureImageParams& o) { return decode::read_u32(v, o.max_bytes); },
     true},
    {"timeBudgetMs",
     [](Value v, CaptureImageParams& o) { return decode::read_u64(v, o.time_budget_ms); }, true},
}};

constexpr std::array<Field<WaitParams>, 10> kWaitFields{{
    {"window", [](Value v, WaitParams& o) { return decode::read_i64(v, o.window); }, true},
    {"until", [](Value v, WaitParams& o) { return decode::read_enum(v, names::kWaitUntil, o.until); },
     true},
    {"ref", [](Value v, WaitParams& o) { return decode::read_optional_string(v, o.ref); }, false},
    {"value", [](Value v, WaitParams& o) { return decode::read_optional_string(v, o.value); },
     false},
    {"role", [](Value v, WaitParams& o) { return decode::read_optional_string(v, o.role); },
     false},
    {"name", [](Value v, WaitParams& o) { return decode::read_optional_string(v, o.name); },
     false},
    {"nameContains",
     [](Value v, WaitParams& o) { return decode::read_optional_string(v, o.name_contains); },
     false},
    {"root", [](Value v, WaitParams& o) { return decode::read_optional_string(v, o.root); },
     false},
    {"pollMs", [](Value v, WaitParams& o) { return decode::read_u64(v, o.poll_ms); }, true},
    {"timeoutMs", [](Value v, WaitParams& o) { return decode::read_u64(v, o.timeout_ms); }, true},
}};

// Decodes "params" for the operation at `op_index`.
Failure decode_op_params(size_t op_index, Value params, Op& out) {
    if (params.kind() != Kind::Object) {
        return decode::invalid_type(params, names::kOpStructs[op_index]);
    }
    auto members = params.members();
    std::vector<Member> rest;
    switch (static_cast<OpKind>(op_index)) {
        case OpKind::Handshake: {
            HandshakeParams p;
            if (Failure f = decode::decode_members(params, members, kHandshakeFields, p, nullptr))
                return f;
            out = p;
            return std::nullopt;
        }
        case OpKind::BindConnection: out = BindConnectionParams{}; return std::nullopt;
        case OpKind::Cancel: {
            CancelParams p;
            if (Failure f = decode::decode_members(params, members, kCancelFields, p, nullptr))
                return f;
            out = std::move(p);
            return std::nullopt;
        }
        case OpKind::ListWindows: out = ListWindowsParams{}; return std::nullopt;
        case OpKind::ReadTree: {
            ReadTreeParams p;
            if (Failure f = decode::decode_members(params, members, kReadTreeFields, p, &rest))
                return f;
            std::vector<Member> rest2;
            if (Failure f = decode::decode_members(params, std::span<const Member>(rest),
                                                   kReadTreeOptionFields, p, &rest2))
                return f;
            if (Failure f = decode_read_limits(params, rest2, p.limits)) return f;
            out = std::move(p);
            return std::nullopt;
        }
        case OpKind::Act: {
            ActParams p;
            if (Failure f = decode::decode_members(params, members, kActFields, p, &rest)) return f;
            if (Failure f = decode_read_limits(params, rest, p.limits)) return f;
            out = std::move(p);
            return std::nullopt;
        }
        case OpKind::ReadText: {
            ReadTextParams p;
            if (Failure f = decode::decode_members(params, members, kReadTextFields, p, nullptr))
                return f;
            out = std::move(p);
            return std::nullopt;
        }
        case OpKind::CaptureImage: {
            CaptureImageParams p;
            if (Failure f =
                    decode::decode_members(params, members, kCaptureImageFields, p, nullptr))
                return f;
            out = std::move(p);
            return std::nullopt;
        }
        case OpKind::Wait: {
            WaitParams p;
            if (Failure f = decode::decode_members(params, members, kWaitFields, p, &rest))
                return f;
            if (Failure f = decode_read_limits(params, rest, p.limits)) return f;
            out = std::move(p);
            return std::nullopt;
        }
    }
    return std::string("unreachable operation");
}

struct Envelope {
    Request request;
    Value op;
    Value params;
};

constexpr std::array<Field<Envelope>, 8> kEnvelopeFields{{
    {"id", [](Value v, Envelope& e) { return decode::read_string(v, e.request.id); }, true},
    {"hostId", [](Value v, Envelope& e) { return decode::read_string(v, e.request.host_id); },
     true},
    {"hostEpoch", [](Value v, Envelope& e) { return decode::read_u64(v, e.request.host_epoch); },
     true},
    {"connectionEpoch",
     [](Value v, Envelope& e) { return decode::read_u64(v, e.request.connection_epoch); }, true},
    {"deadline",
     [](Value v, Envelope& e) -> Failure {
         if (v.is_null()) {
             e.request.deadline.reset();
             return std::nullopt;
         }
         return decode::read_i64(v, e.request.deadline.emplace());
     },
     false},
    {"foreground",
     [](Value v, Envelope& e) { return decode::read_bool(v, e.request.foreground); }, false},
    // The operation is decoded after the envelope's own keys were checked.
    {"op", [](Value v, Envelope& e) -> Failure { e.op = v; return std::nullopt; }, false},
    {"params", [](Value v, Envelope& e) -> Failure { e.params = v; return std::nullopt; }, false},
}};

}  // namespace

Failure decode_screen_rect(Value v, ScreenRect& out) {
    return decode::decode_record(v, kScreenRectFields, out, "struct ScreenRect",
                                 "struct ScreenRect with 4 elements");
}

Failure decode_screen_point(Value v, ScreenPoint& out) {
    return decode::decode_record(v, kScreenPointFields, out, "struct ScreenPoint",
                                 "struct ScreenPoint with 2 elements");
}

Result<Request> decode_request(Value v) {
    if (v.kind() != Kind::Object) return err(decode::invalid_type(v, "struct Request"));
    Envelope e;
    if (Failure f = decode::decode_members(v, v.members(), kEnvelopeFields, e, nullptr)) {
        return err(std::move(*f));
    }
    if (!e.op.valid()) return err(decode::missing_field("op"));
    size_t op_index = 0;
    if (Failure f = decode::read_enum_index(e.op, names::kOps, op_index)) return err(std::move(*f));
    if (!e.params.valid()) return err(decode::missing_field("params"));
    if (Failure f = decode_op_params(op_index, e.params, e.request.op)) return err(std::move(*f));
    return std::move(e.request);
}

std::string reply_id_of(Value v) {
    if (v.kind() != Kind::Object) return {};
    Value id = v.find("id");
    if (id.valid() && id.kind() == Kind::String) return std::string(id.as_string());
    return {};
}

}  // namespace wire
