// The worker's desktop operations.
#include "serve/worker_ops.h"

#include <algorithm>
#include <limits>

#include "backend/wall_clock.h"
#include "linux/text_offsets.h"
#include "linux/atspi_frame_source.h"
#include "linux/window_tree.h"

namespace serve {

Reply run_list_windows(const Request& request, linux_backend::LinuxBackend& backend) {
    auto conn = linux_backend::a11y_connection(backend);
    if (!conn) return failure_reply(request.id, std::move(conn).error());
    int64_t captured_at = backend::now_unix_ms();
    auto source = linux_backend::atspi_frame_source(backend, *conn);
    auto listed = linux_backend::list_windows(backend, source);
    if (auto* error = std::get_if<std::string>(&listed)) return failure_reply(request.id, std::move(*error));
    Reply reply;
    reply.id = request.id;
    reply.observation =
        WindowsObservation{captured_at, std::move(std::get<std::vector<WindowEntry>>(listed))};
    return reply;
}

Reply run_read_tree(const Request& request, linux_backend::LinuxBackend& backend) {
    const auto& p = std::get<ReadTreeParams>(request.op);
    auto tree = linux_backend::read_window_tree(
        backend, p.window, linux_backend::ReadParams{p.root, p.include_value, p.include_state}, p.limits,
        request.foreground);
    if (!tree) return failure_reply(request.id, std::move(tree).error());
    Reply reply;
    reply.id = request.id;
    reply.observation = std::move(tree).value();
    return reply;
}


namespace {

using linux_backend::map_dbus_error;
using linux_backend::provider_error_text;

constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
// How much text before a selection is read to place its start.
constexpr int32_t kSelectionPrefixChars = 100000;

int32_t saturating_add(int32_t a, int32_t b) {
    int64_t sum = int64_t{a} + int64_t{b};
    return static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(), kInt32Max));
}

linux_backend::ProviderResult<std::vector<TextSelection>> read_selections(const linux_backend::Proxy& text,
                                                                          int32_t limit, uint32_t max_chars) {
    auto count = map_dbus_error(linux_backend::get_n_selections(text), "读取选区数");
    if (!count) return backend::err(std::move(count).error());
    std::vector<TextSelection> out;
    for (int32_t i = 0; i < *count; ++i) {
        auto range = map_dbus_error(linux_backend::get_selection(text, i), "读取选区");
        if (!range) return backend::err(std::move(range).error());
        const auto [start, stop] = *range;
        auto before = map_dbus_error(
            linux_backend::get_text(text, 0, std::min(std::max(start, 0), kSelectionPrefixChars)),
            "读取选区之前的文本");
        if (!before) return backend::err(std::move(before).error());
        auto part = map_dbus_error(linux_backend::get_text(text, start, std::min(stop, saturating_add(start, limit))),
                                   "读取选区文本");
        if (!part) return backend::err(std::move(part).error());
        auto [cut, truncated] = linux_backend::truncate_utf16(*part, max_chars);
        out.push_back(TextSelection{linux_backend::utf16_len(*before), std::move(cut), truncated});
    }
    return out;
}

linux_backend::ProviderResult<TextObservation> read_text(const ReadTextParams& p, bool foreground,
                                                         linux_backend::LinuxBackend& backend,
                                                         const linux_backend::BusConnection::Ptr& conn) {
    using linux_backend::Interface;
    auto source = linux_backend::atspi_frame_source(backend, conn);
    auto resolved = linux_backend::resolve_target(backend, source, p.window);
    if (auto* e = std::get_if<linux_backend::ProviderError>(&resolved)) return backend::err(std::move(*e));
    const auto& target = std::get<linux_backend::ResolvedTarget>(resolved);
    const auto flags = linux_backend::walk_flags_for(backend, target, linux_backend::ReadParams{}, foreground);
    auto node = linux_backend::resolve_ref(conn, target.frame, target.popups, p.ref, flags);
    if (!node) return backend::err(std::move(node).error());
    if (!node->props.interfaces.has(Interface::Text)) {
        return backend::err(linux_backend::ProviderError::coded("pattern_missing: Text"));
    }
    auto text = linux_backend::text_proxy(conn, node->object);
    if (!text) return backend::err(std::move(text).error());
    auto count = map_dbus_error(linux_backend::character_count(*text), "读取字符数");
    if (!count) return backend::err(std::move(count).error());
    // Some applications answer a negative count; read nothing rather than
    // letting GetText(0, -1) return the whole text.
    const int32_t characters = std::max(*count, 0);
    const int32_t limit = static_cast<int32_t>(std::min<uint64_t>(uint64_t{p.max_chars} + 1, kInt32Max));
    const int32_t end = std::min(characters, limit);
    auto raw = map_dbus_error(linux_backend::get_text(*text, 0, end), "读取文本");
    if (!raw) return backend::err(std::move(raw).error());
    auto [cut, truncated] = linux_backend::truncate_utf16(*raw, p.max_chars);
    const uint64_t units = linux_backend::counts_utf16_units(end, *raw) ? linux_backend::utf16_len(*raw)
                                                                          : linux_backend::char_count(*raw);
    const int64_t read = static_cast<int64_t>(std::min<uint64_t>(units, kInt32Max));
    auto selections = read_selections(*text, limit, p.max_chars);
    if (!selections) return backend::err(std::move(selections).error());

    TextObservation observation;
    observation.window = p.window;
    observation.scope = p.ref;
    observation.text = std::move(cut);
    observation.truncated = read < characters || truncated;
    observation.selection_support = node->props.state.has(linux_backend::State::SelectableText) ||
                                            node->props.interfaces.has(Interface::EditableText)
                                        ? "single"
                                        : "none";
    observation.selection = std::move(selections).value();
    observation.captured_at = backend::now_unix_ms();
    return observation;
}

}  // namespace

Reply run_read_text(const Request& request, linux_backend::LinuxBackend& backend) {
    auto conn = linux_backend::a11y_connection(backend);
    if (!conn) return failure_reply(request.id, std::move(conn).error());
    auto text = read_text(std::get<ReadTextParams>(request.op), request.foreground, backend, *conn);
    if (!text) return failure_reply(request.id, provider_error_text(std::move(text).error()));
    Reply reply;
    reply.id = request.id;
    reply.observation = std::move(text).value();
    return reply;
}

}  // namespace serve
