// From one request line to a decoded request or the reply that refuses it.
#include "wire/request_line.h"

#include "wire/request_decode.h"
#include "wire/utf8.h"
#include "wire/wire_text.h"

namespace wire {
bool is_blank_line(std::string_view line) { return trim_unicode_white_space(line).empty(); }

LineOutcome process_request_line(std::string_view line, json::Document& doc) {
    if (is_blank_line(line)) return SkipLine{};
    std::string error;
    if (!doc.parse(line, error)) {
        return failure_reply("", std::string(wire::kBadJson) + error);
    }
    Result<Request> decoded = decode_request(doc.root());
    if (!decoded) {
        return failure_reply(reply_id_of(doc.root()), std::string(wire::kBadRequest) + decoded.error());
    }
    return std::move(decoded).value();
}

}  // namespace wire
