// "read_text": a node's text and selections, in the host's UTF-16 offsets.
#include "linux/ops.h"

#include <algorithm>
#include <limits>

#include "backend/wall_clock.h"
#include "linux/atspi/text_offsets.h"
#include "linux/atspi_frame_source.h"
#include "linux/atspi/atspi_texts.h"
#include "linux/backend_texts.h"
#include "linux/window_tree.h"

namespace linux_backend {

using namespace wire;

namespace {

constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
// How much text before a selection is read to place its start.
constexpr int32_t kSelectionPrefixChars = 100000;
// How often an application that returned less text than asked is asked for
// what follows.
constexpr int kMoreTextRounds = 4;

int32_t saturating_add(int32_t a, int32_t b) {
    int64_t sum = int64_t{a} + int64_t{b};
    return static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(), kInt32Max));
}

ProviderResult<std::vector<TextSelection>> read_selections(const Proxy& text,
                                                                          int32_t limit, uint32_t max_chars) {
    auto count = map_dbus_error(get_n_selections(text), "读取选区数");
    if (!count) return wire::err(std::move(count).error());
    std::vector<TextSelection> out;
    for (int32_t i = 0; i < *count; ++i) {
        auto range = map_dbus_error(get_selection(text, i), "读取选区");
        if (!range) return wire::err(std::move(range).error());
        const auto [start, stop] = *range;
        auto before = map_dbus_error(
            get_text(text, 0, std::min(std::max(start, 0), kSelectionPrefixChars)),
            "读取选区之前的文本");
        if (!before) return wire::err(std::move(before).error());
        auto part = map_dbus_error(get_text(text, start, std::min(stop, saturating_add(start, limit))),
                                   "读取选区文本");
        if (!part) return wire::err(std::move(part).error());
        auto [cut, truncated] = truncate_utf16(*part, max_chars);
        out.push_back(TextSelection{utf16_len(*before), std::move(cut), truncated});
    }
    return out;
}

ProviderResult<TextObservation> read_text(const ReadTextParams& p, bool foreground,
                                                         LinuxBackend& backend,
                                                         const BusConnection::Ptr& conn) {

    auto source = atspi_frame_source(backend, conn);
    auto resolved = resolve_target(backend, source, p.window);
    if (!resolved) return wire::err(std::move(resolved).error());
    const auto& target = *resolved;
    const auto flags = walk_flags_for(backend, target, ReadParams{}, foreground);
    auto node = resolve_ref(conn, target.frame, target.popups, p.ref, flags);
    if (!node) return wire::err(std::move(node).error());
    if (!node->props.interfaces.has(Interface::Text)) {
        return wire::err(ProviderError::coded(texts::pattern_missing(texts::kNoTextInterface)));
    }
    auto text = text_proxy(conn, node->object);
    if (!text) return wire::err(std::move(text).error());
    auto count = map_dbus_error(character_count(*text), texts::kStepCharacterCount);
    if (!count) return wire::err(std::move(count).error());
    // Some applications answer a negative count; read nothing rather than
    // letting GetText(0, -1) return the whole text.
    const int32_t characters = std::max(*count, 0);
    const int32_t limit = static_cast<int32_t>(std::min<uint64_t>(uint64_t{p.max_chars} + 1, kInt32Max));
    const int32_t end = std::min(characters, limit);
    auto raw = map_dbus_error(get_text(*text, 0, end), texts::kStepGetText);
    if (!raw) return wire::err(std::move(raw).error());
    const bool in_utf16 = counts_utf16_units(end, *raw);
    auto units_of = [&](const std::string& t) {
        return static_cast<int64_t>(std::min<uint64_t>(in_utf16 ? utf16_len(t) : char_count(t), kInt32Max));
    };
    int64_t read = units_of(*raw);
    int32_t counted = characters;
    // Some applications count more than their text holds (VTE, as soon as
    // the text holds a character outside ASCII): what follows the text
    // returned is asked for before any is said to be left out.
    for (int round = 0; read < end && round < kMoreTextRounds; ++round) {
        auto more = map_dbus_error(get_text(*text, static_cast<int32_t>(read), end), texts::kStepGetText);
        if (!more) return wire::err(std::move(more).error());
        if (more->empty()) {
            counted = static_cast<int32_t>(read);
            break;
        }
        *raw += *more;
        read = units_of(*raw);
    }
    auto [cut, truncated] = truncate_utf16(*raw, p.max_chars);
    auto selections = read_selections(*text, limit, p.max_chars);
    if (!selections) return wire::err(std::move(selections).error());

    TextObservation observation;
    observation.window = p.window;
    observation.scope = p.ref;
    observation.text = std::move(cut);
    observation.truncated = read < counted || truncated;
    observation.selection_support = node->props.state.has(State::SelectableText) ||
                                            node->props.interfaces.has(Interface::EditableText)
                                        ? "single"
                                        : "none";
    observation.selection = std::move(selections).value();
    observation.captured_at = backend::now_unix_ms();
    return observation;
}

}  // namespace

Reply run_read_text(const Request& request, LinuxBackend& backend) {
    auto conn = a11y_connection_for(backend, std::get<ReadTextParams>(request.op).window);
    if (!conn) return failure_reply(request.id, std::move(conn).error());
    auto text = read_text(std::get<ReadTextParams>(request.op), request.foreground, backend, *conn);
    if (!text) return failure_reply(request.id, provider_error_text(std::move(text).error()));
    Reply reply;
    reply.id = request.id;
    reply.observation = std::move(text).value();
    return reply;
}

}  // namespace linux_backend
