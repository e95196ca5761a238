// A small JSON text builder for reply lines: compact output, the wire's
// escapes and number forms, keys written in the order they are given.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace serve {

class JsonWriter {
public:
    JsonWriter() { out_.reserve(128); }

    std::string& text() { return out_; }
    std::string take() { return std::move(out_); }

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // An object key; the value written next belongs to it.
    void key(std::string_view k) {
        separate();
        append_string(k);
        out_.push_back(':');
        after_key_ = true;
    }

    void string(std::string_view s) {
        separate();
        append_string(s);
    }
    void boolean(bool b) {
        separate();
        out_.append(b ? "true" : "false");
    }
    void integer(int64_t v) {
        separate();
        append_number(v);
    }
    void unsigned_integer(uint64_t v) {
        separate();
        append_number(v);
    }
    // Shortest round-trip form; null when not finite.
    void number(double v);

    // Appends `s` as a JSON string: only the escapes JSON requires, and
    // invalid UTF-8 replaced by U+FFFD so that every line stays valid text.
    void append_string(std::string_view s);

private:
    template <class I>
    void append_number(I v) {
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, v);
        out_.append(buf, res.ptr);
    }
    void separate() {
        if (after_key_) {
            after_key_ = false;
        } else if (need_comma_) {
            out_.push_back(',');
        }
        need_comma_ = true;
    }
    void open(char c) {
        separate();
        out_.push_back(c);
        need_comma_ = false;
    }
    void close(char c) {
        out_.push_back(c);
        need_comma_ = true;
    }

    std::string out_;
    bool need_comma_ = false;
    bool after_key_ = false;
};

}  // namespace serve
