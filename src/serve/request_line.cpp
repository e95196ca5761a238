// From one request line to a decoded request or the reply that refuses it.
#include "serve/request_line.h"

#include "serve/request_decode.h"
#include "serve/wire_text.h"

namespace serve {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_blank_line(std::string_view line) {
    size_t i = 0;
    while (i < line.size()) {
        auto b = static_cast<unsigned char>(line[i]);
        if (b < 0x80) {
            if (!is_white_space(b)) return false;
            ++i;
            continue;
        }
        // Lines are valid UTF-8 here.
        int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        char32_t cp = b & (0x3F >> (len - 1));
        for (int k = 1; k < len && i + static_cast<size_t>(k) < line.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(line[i + static_cast<size_t>(k)]) & 0x3F);
        }
        if (!is_white_space(cp)) return false;
        i += static_cast<size_t>(len);
    }
    return true;
}

LineOutcome process_request_line(std::string_view line, json::Document& doc) {
    if (is_blank_line(line)) return SkipLine{};
    std::string error;
    if (!doc.parse(line, error)) {
        return failure_reply("", std::string(wire::kBadJson) + error);
    }
    DecodeResult decoded = decode_request(doc.root());
    if (auto* message = std::get_if<std::string>(&decoded)) {
        return failure_reply(reply_id_of(doc.root()), std::string(wire::kBadRequest) + *message);
    }
    return std::move(std::get<Request>(decoded));
}

}  // namespace serve
