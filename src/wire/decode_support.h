// Building blocks of the request decoder: value descriptions, the fixed
// message templates, typed value readers and record field tables.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wire/json_value.h"

namespace wire::decode {

using json::Kind;
using json::Member;
using json::Value;

// A decoding failure's message; empty optional on success.
using Failure = std::optional<std::string>;

std::string describe(Value v);
std::string invalid_type(Value v, std::string_view expected);
std::string invalid_value(Value v, std::string_view expected);
std::string invalid_length(size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
// "0 elements in sequence", "1 element in sequence", ...
std::string elements_in_sequence(size_t n);

Failure read_u32(Value v, uint32_t& out);
Failure read_u64(Value v, uint64_t& out);
Failure read_i32(Value v, int32_t& out);
Failure read_i64(Value v, int64_t& out);
Failure read_f64(Value v, double& out);
Failure read_bool(Value v, bool& out);
Failure read_string(Value v, std::string& out);
Failure read_optional_string(Value v, std::optional<std::string>& out);

// An enumeration value: a name, or an object whose single key is the name
// and whose value is null or an empty object.
Failure read_enum_index(Value v, std::span<const std::string_view> names, size_t& index);

template <class E, size_t N>
Failure read_enum(Value v, const std::array<std::string_view, N>& names, E& out) {
    size_t index = 0;
    if (Failure f = read_enum_index(v, names, index)) return f;
    out = static_cast<E>(index);
    return std::nullopt;
}

// One named member of a record.
template <class Out>
struct Field {
    std::string_view key;
    Failure (*decode)(Value, Out&);
    bool required;
};

// Visits `members` (in their ascending key order); the ones that `fields`
// names are decoded when met, the others are appended to `rest` when it is
// given. Then the first required field that was not met, in `fields` order,
// fails as missing.
template <class Out, size_t N>
Failure decode_members(Value ctx, std::span<const Member> members,
                       const std::array<Field<Out>, N>& fields, Out& out,
                       std::vector<Member>* rest) {
    std::array<bool, N> seen{};
    for (const Member& m : members) {
        std::string_view key = ctx.key(m);
        bool claimed = false;
        for (size_t i = 0; i < N; ++i) {
            if (fields[i].key == key) {
                if (Failure f = fields[i].decode(ctx.item(m.value), out)) return f;
                seen[i] = true;
                claimed = true;
                break;
            }
        }
        if (!claimed && rest != nullptr) rest->push_back(m);
    }
    for (size_t i = 0; i < N; ++i) {
        if (fields[i].required && !seen[i]) return missing_field(fields[i].key);
    }
    return std::nullopt;
}

// Decodes `elements` positionally into `fields`. An array that ends before a
// required field fails with that field's position and `short_text`; a longer
// one fails with its length and the field count.
template <class Out, size_t N>
Failure decode_elements(Value ctx, std::span<const uint32_t> elements,
                        const std::array<Field<Out>, N>& fields, Out& out,
                        std::string_view short_text) {
    for (size_t i = 0; i < N; ++i) {
        if (i >= elements.size()) {
            for (size_t j = i; j < N; ++j) {
                if (fields[j].required) return invalid_length(j, short_text);
            }
            return std::nullopt;
        }
        if (Failure f = fields[i].decode(ctx.item(elements[i]), out)) return f;
    }
    if (elements.size() > N) return invalid_length(elements.size(), elements_in_sequence(N));
    return std::nullopt;
}

// A record that may be written as an object or as an array.
template <class Out, size_t N>
Failure decode_record(Value v, const std::array<Field<Out>, N>& fields, Out& out,
                      std::string_view struct_text, std::string_view short_text) {
    if (v.kind() == Kind::Object) return decode_members(v, v.members(), fields, out, nullptr);
    if (v.kind() == Kind::Array) return decode_elements(v, v.items(), fields, out, short_text);
    return invalid_type(v, struct_text);
}

}  // namespace wire::decode
