// A small JSON text builder for reply lines: compact output, the wire's
// escapes and number forms, keys written in the order they are given.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <string>
#include <string_view>

namespace wire {

class JsonWriter {
public:
    explicit JsonWriter(size_t capacity = 128) { out_.resize(capacity); }

    // The text so far.
    const std::string& text() {
        out_.resize(len_);
        return out_;
    }
    std::string take() {
        out_.resize(len_);
        len_ = 0;
        return std::move(out_);
    }

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // Keys are the wire's own ASCII names and need no escapes.
    void key(std::string_view k) {
        separate();
        char* p = tail(k.size() + 3);
        p[0] = '"';
        std::memcpy(p + 1, k.data(), k.size());
        p[k.size() + 1] = '"';
        p[k.size() + 2] = ':';
        len_ += k.size() + 3;
        after_key_ = true;
    }

    void string(std::string_view s) {
        separate();
        append_string(s);
    }
    void boolean(bool b) {
        separate();
        if (b) {
            put("true", 4);
        } else {
            put("false", 5);
        }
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
    // Room for `n` more bytes; the text lives in out_[0, len_).
    [[gnu::always_inline]] char* tail(size_t n) {
        if (len_ + n > out_.size()) grow(n);
        return out_.data() + len_;
    }
    void grow(size_t n) { out_.resize(std::max(out_.size() * 2, len_ + n)); }
    [[gnu::always_inline]] void put(char c) {
        *tail(1) = c;
        ++len_;
    }
    [[gnu::always_inline]] void put(const char* p, size_t n) {
        std::memcpy(tail(n), p, n);
        len_ += n;
    }
    template <class I>
    void append_number(I v) {
        char* p = tail(24);
        len_ += static_cast<size_t>(std::to_chars(p, p + 24, v).ptr - p);
    }
    [[gnu::always_inline]] void separate() {
        if (after_key_) {
            after_key_ = false;
        } else if (need_comma_) {
            put(',');
        }
        need_comma_ = true;
    }
    void open(char c) {
        separate();
        put(c);
        need_comma_ = false;
    }
    void close(char c) {
        put(c);
        need_comma_ = true;
    }

    std::string out_;  // a buffer: only the first len_ bytes are text
    size_t len_ = 0;
    bool need_comma_ = false;
    bool after_key_ = false;
};

}  // namespace wire
