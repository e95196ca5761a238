// String escapes and number forms of the reply writer.
#include "serve/json_writer.h"

#include <cmath>

#include "serve/float_text.h"
#include "serve/utf8.h"

namespace serve {
namespace {

// Bytes that cannot be copied as they are: controls, '"', '\\' and
// anything outside ASCII (checked for valid UTF-8).
constexpr bool needs_care(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

}  // namespace

void JsonWriter::number(double v) {
    separate();
    if (!std::isfinite(v)) {
        out_.append("null");
        return;
    }
    append_float_text(out_, v);
}

void JsonWriter::append_string(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    out_.push_back('"');
    size_t run = 0;  // start of bytes not yet copied
    size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (!needs_care(c)) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            size_t len = utf8_sequence_length(p + i, n - i);
            if (len != 0) {
                i += len;
                continue;
            }
        }
        out_.append(s.data() + run, i - run);
        switch (c) {
            case '"': out_.append("\\\""); break;
            case '\\': out_.append("\\\\"); break;
            case '\b': out_.append("\\b"); break;
            case '\t': out_.append("\\t"); break;
            case '\n': out_.append("\\n"); break;
            case '\f': out_.append("\\f"); break;
            case '\r': out_.append("\\r"); break;
            default:
                if (c < 0x20) {
                    out_.append("\\u00");
                    out_.push_back(kHex[c >> 4]);
                    out_.push_back(kHex[c & 0xF]);
                } else {
                    out_.append("\xEF\xBF\xBD");  // U+FFFD for a byte that is not UTF-8
                }
        }
        ++i;
        run = i;
    }
    out_.append(s.data() + run, n - run);
    out_.push_back('"');
}

}  // namespace serve
