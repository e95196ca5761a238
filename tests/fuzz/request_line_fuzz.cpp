// Fuzz target: standard input bytes through the line reader, the parser, the
// request decoder and the reply writer. Every refusal must encode as one
// valid JSON line.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "serve/line_reader.h"
#include "wire/reply_encode.h"
#include "wire/request_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    serve::LineReader reader(std::string_view(reinterpret_cast<const char*>(data), size));
    wire::json::Document doc;
    std::string line;
    std::string error;
    while (reader.next(line, error) == serve::LineReader::Status::Line) {
        wire::LineOutcome out = wire::process_request_line(line, doc);
        if (auto* reply = std::get_if<wire::Reply>(&out)) {
            std::string text = wire::encode_reply(*reply);
            if (text.find('\n') != std::string::npos) std::abort();
            if (!nlohmann::json::accept(text)) std::abort();
        }
    }
    return 0;
}
