// A compact read-only JSON document parsed from one request line.
//
// The line is lexed by nlohmann-json's SAX parser; values are stored flat in
// vectors instead of a tree of maps, which makes a request line several
// times cheaper to parse. Objects keep their members in ascending byte order
// of the keys, and a key written twice keeps its last value.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wire::json {

enum class Kind : uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

// Arrays and objects may nest at most this deep; one more level is refused.
inline constexpr uint32_t kMaxNesting = 127;

class Document;

class Value;

struct Member;

class Value {
public:
    Value() = default;
    Value(const Document* doc, uint32_t index) : doc_(doc), index_(index) {}

    Kind kind() const;
    bool is_null() const { return kind() == Kind::Null; }
    bool as_bool() const;
    int64_t as_int() const;     // Kind::Int: negative integers
    uint64_t as_uint() const;   // Kind::UInt: non-negative integers
    double as_float() const;    // Kind::Float
    std::string_view as_string() const;
    std::span<const uint32_t> items() const;   // Kind::Array: value indices
    std::span<const Member> members() const;   // Kind::Object: sorted members
    Value item(uint32_t value_index) const { return Value(doc_, value_index); }
    std::string_view key(const Member& m) const;

    // The member named `name`, or a value whose valid() is false.
    Value find(std::string_view name) const;
    bool valid() const { return doc_ != nullptr; }

private:
    const Document* doc_ = nullptr;
    uint32_t index_ = 0;
};

struct Member {
    uint32_t key_offset;
    uint32_t key_length;
    uint32_t value;
};

struct Node {
    Kind kind;
    bool boolean;
    union {
        int64_t i;
        uint64_t u;
        double d;
    } number;
    uint32_t offset;  // string bytes in the text pool, or first child
    uint32_t length;  // string length, or child count
};

class Document {
public:
    // Parses `text` as exactly one JSON value followed only by white space.
    // On failure returns false and sets `error` to a message for people.
    bool parse(std::string_view text, std::string& error);

    Value root() const { return Value(this, root_); }

private:
    friend class Value;
    friend class DomBuilder;
    std::string pool_;                 // string and key bytes
    std::vector<Node> nodes_;
    std::vector<uint32_t> items_;      // array children, contiguous per array
    std::vector<Member> members_;      // object members, contiguous per object
    uint32_t root_ = 0;
};

}  // namespace wire::json
