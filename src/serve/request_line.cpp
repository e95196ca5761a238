// From one request line to a decoded request or the reply that refuses it.
#include "serve/request_line.h"

#include "serve/request_decode.h"
#include "serve/utf8.h"
#include "serve/wire_text.h"

namespace serve {
bool is_blank_line(std::string_view line) { return trim_unicode_white_space(line).empty(); }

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
