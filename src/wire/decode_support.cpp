// Value descriptions, message templates and typed value readers.
#include "wire/decode_support.h"

#include <charconv>
#include <limits>

#include "wire/debug_quote.h"
#include "wire/float_text.h"

namespace wire::decode {
namespace {

template <class I>
void append_int(std::string& out, I v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

void append_names(std::string& out, std::span<const std::string_view> names) {
    auto quoted = [&out](std::string_view n) {
        out.push_back('`');
        out.append(n);
        out.push_back('`');
    };
    if (names.size() == 1) {
        quoted(names[0]);
    } else if (names.size() == 2) {
        quoted(names[0]);
        out.append(" or ");
        quoted(names[1]);
    } else {
        out.append("one of ");
        for (size_t i = 0; i < names.size(); ++i) {
            if (i > 0) out.append(", ");
            quoted(names[i]);
        }
    }
}

}  // namespace

std::string describe(Value v) {
    std::string out;
    switch (v.kind()) {
        case Kind::Null: return "null";
        case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case Kind::Int:
            out = "integer `";
            append_int(out, v.as_int());
            out.push_back('`');
            return out;
        case Kind::UInt:
            out = "integer `";
            append_int(out, v.as_uint());
            out.push_back('`');
            return out;
        case Kind::Float:
            out = "floating point `";
            append_float_text(out, v.as_float());
            out.push_back('`');
            return out;
        case Kind::String:
            return "string " + wire::debug_quote(v.as_string());
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return "unknown";
}

std::string invalid_type(Value v, std::string_view expected) {
    std::string out = "invalid type: ";
    out += describe(v);
    out += ", expected ";
    out += expected;
    return out;
}

std::string invalid_value(Value v, std::string_view expected) {
    std::string out = "invalid value: ";
    out += describe(v);
    out += ", expected ";
    out += expected;
    return out;
}

std::string invalid_length(size_t n, std::string_view expected) {
    std::string out = "invalid length ";
    append_int(out, n);
    out += ", expected ";
    out += expected;
    return out;
}

std::string missing_field(std::string_view key) {
    std::string out = "missing field `";
    out += key;
    out.push_back('`');
    return out;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
    std::string out = "unknown variant `";
    out += name;
    out += "`, expected ";
    append_names(out, names);
    return out;
}

std::string elements_in_sequence(size_t n) {
    std::string out;
    append_int(out, n);
    out += n == 1 ? " element in sequence" : " elements in sequence";
    return out;
}

namespace {

// Reads an integer value within [lo, hi]; other numbers and types fail.
template <class T>
Failure read_integer(Value v, T& out, std::string_view expected) {
    constexpr auto lo = std::numeric_limits<T>::min();
    constexpr auto hi = std::numeric_limits<T>::max();
    if (v.kind() == Kind::UInt) {
        uint64_t u = v.as_uint();
        if (u > static_cast<uint64_t>(hi)) return invalid_value(v, expected);
        out = static_cast<T>(u);
        return std::nullopt;
    }
    if (v.kind() == Kind::Int) {
        int64_t i = v.as_int();
        if constexpr (std::numeric_limits<T>::is_signed) {
            if (i < static_cast<int64_t>(lo)) return invalid_value(v, expected);
            out = static_cast<T>(i);
            return std::nullopt;
        } else {
            (void)lo;
            return invalid_value(v, expected);
        }
    }
    return invalid_type(v, expected);
}

}  // namespace

Failure read_u32(Value v, uint32_t& out) { return read_integer(v, out, "u32"); }
Failure read_u64(Value v, uint64_t& out) { return read_integer(v, out, "u64"); }
Failure read_i32(Value v, int32_t& out) { return read_integer(v, out, "i32"); }
Failure read_i64(Value v, int64_t& out) { return read_integer(v, out, "i64"); }

Failure read_f64(Value v, double& out) {
    switch (v.kind()) {
        case Kind::Float: out = v.as_float(); return std::nullopt;
        case Kind::Int: out = static_cast<double>(v.as_int()); return std::nullopt;
        case Kind::UInt: out = static_cast<double>(v.as_uint()); return std::nullopt;
        default: return invalid_type(v, "f64");
    }
}

Failure read_bool(Value v, bool& out) {
    if (v.kind() != Kind::Bool) return invalid_type(v, "a boolean");
    out = v.as_bool();
    return std::nullopt;
}

Failure read_string(Value v, std::string& out) {
    if (v.kind() != Kind::String) return invalid_type(v, "a string");
    out.assign(v.as_string());
    return std::nullopt;
}

Failure read_optional_string(Value v, std::optional<std::string>& out) {
    if (v.is_null()) {
        out.reset();
        return std::nullopt;
    }
    if (v.kind() != Kind::String) return invalid_type(v, "a string");
    out.emplace(v.as_string());
    return std::nullopt;
}

Failure read_enum_index(Value v, std::span<const std::string_view> names, size_t& index) {
    std::string_view name;
    Value payload;
    if (v.kind() == Kind::String) {
        name = v.as_string();
    } else if (v.kind() == Kind::Object) {
        auto members = v.members();
        if (members.size() != 1) return invalid_value(v, "map with a single key");
        name = v.key(members[0]);
        payload = v.item(members[0].value);
    } else {
        return invalid_type(v, "string or map");
    }
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            index = i;
            if (payload.valid() && !payload.is_null() &&
                !(payload.kind() == Kind::Object && payload.members().empty())) {
                return invalid_type(payload, "unit");
            }
            return std::nullopt;
        }
    }
    return unknown_variant(name, names);
}

}  // namespace wire::decode
