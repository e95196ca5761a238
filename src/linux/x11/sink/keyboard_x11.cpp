// Key chords and text typing over XTEST.
#include "linux/x11/sink/keyboard_x11.h"

#include <algorithm>
#include <limits>
#include <set>

#include "backend/held_input.h"
#include "backend/key_names.h"
#include "linux/backend_texts.h"
#include "linux/x11/sink/borrowed_keys.h"
#include "linux/x11/sink/keycode_writer.h"
#include "linux/x11/sink/keymap_typing.h"
#include "linux/x11/sink/server_grab.h"
#include "wire/utf8.h"

namespace linux_backend::x11 {
namespace {

constexpr size_t kChunkChars = 48;
// Plans made again in a row because the keyboard mapping kept changing.
constexpr int kMaxReplans = 3;

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) out.push_back(wire::next_code_point(text, i));
    return out;
}

uint32_t saturating_u32(size_t n) {
    return static_cast<uint32_t>(std::min<size_t>(n, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

uint32_t character_keysym(char32_t c) {
    if (c == U'\t') return 0xFF09;
    if (c == U'\n' || c == U'\r') return 0xFF0D;
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
    return 0x01000000 + c;
}

std::vector<uint8_t> spare_keycodes(const KeymapSnapshot& keymap) {
    const size_t per = std::max<uint32_t>(keymap.keysyms_per_keycode, 1);
    std::vector<uint8_t> spare;
    for (size_t row = 0; row * per < keymap.keysyms.size() && keymap.min_keycode + row <= 255; ++row) {
        const auto first = keymap.keysyms.begin() + static_cast<std::ptrdiff_t>(row * per);
        const auto last = keymap.keysyms.begin() +
                          static_cast<std::ptrdiff_t>(std::min(row * per + per, keymap.keysyms.size()));
        if (std::all_of(first, last, [](uint32_t k) { return k == 0; })) {
            spare.push_back(static_cast<uint8_t>(keymap.min_keycode + row));
        }
    }
    return spare;
}

std::vector<std::pair<size_t, size_t>> typing_chunks(const std::u32string& chars, size_t spare) {
    std::vector<std::pair<size_t, size_t>> chunks;
    if (spare == 0) return chunks;
    size_t begin = 0;
    std::set<char32_t> distinct;
    for (size_t i = 0; i < chars.size(); ++i) {
        const bool full = i - begin == kChunkChars ||
                          (distinct.count(chars[i]) == 0 && distinct.size() == spare);
        if (full) {
            chunks.emplace_back(begin, i);
            begin = i;
            distinct.clear();
        }
        distinct.insert(chars[i]);
    }
    if (begin < chars.size()) chunks.emplace_back(begin, chars.size());
    return chunks;
}

wire::Result<uint32_t> send_keys_checked(const X11State& x, const KeysReachCheck& keys_reach,
                                         std::span<const XTestRecord> records) {
    ServerGrab grab(x.connection.get());
    if (auto refusal = keys_reach()) return wire::err(std::move(*refusal));
    return send_fake_input(x, records);
}

backend::ExecResult press_key_x11(const std::shared_ptr<X11InputSink>& sink, std::string_view key,
                                  const std::vector<std::string>& modifiers, const KeysReachCheck& keys_reach) {
    auto name = backend::normalize_key_name(key);
    if (!name) return wire::err(texts::unknown_key(key));
    std::vector<std::string> keys = modifiers;
    keys.push_back(*name);
    for (const std::string& k : keys) {
        auto keysym = backend::key_name_to_keysym(k);
        if (!keysym || !keysym_to_keycode(sink->keymap(), *keysym)) {
            return wire::err(texts::key_unmapped(k));
        }
    }
    const std::vector<backend::InputStep> steps = backend::key_chord_steps(*name, modifiers);
    const auto total = static_cast<uint32_t>(steps.size());
    // A refusal sends nothing and registers nothing.
    if (auto refusal = keys_reach()) return wire::err(std::move(*refusal));
    // Registered outside the grab: its report goes to the host, which may be
    // slow to read, and the server must never wait for that.
    backend::HeldInputGuard guard = backend::press_held_input(sink, {}, keys);
    uint32_t delivered = 0;
    std::optional<std::string> refusal;
    {
        // Checked again with the whole chord under one grab: it goes where
        // the check found the focus.
        ServerGrab grab(sink->x11().connection.get());
        refusal = keys_reach();
        if (!refusal) delivered = send_input_steps_x11(*sink, steps);
    }
    if (refusal) {
        guard.forget();
        return wire::err(std::move(*refusal));
    }
    if (delivered < total) {
        // Part of the chord arrived: nothing may stay pressed.
        guard.release();
    } else {
        guard.forget();
    }
    return backend::input_outcome(delivered, total);
}

backend::ExecResult type_text_x11(X11InputSink& sink, std::string_view text, const TypingChecks& checks,
                                  bool allow_xkb) {
    if (text.empty()) return wire::err(std::string(texts::kEmptyText));
    std::vector<uint8_t> spare = spare_keycodes(sink.keymap());
    if (spare.empty()) return wire::err(std::string(texts::kNoSpareKeycode));
    const std::u32string chars = decode_utf8(text);
    const uint32_t total = saturating_u32(chars.size());
    std::vector<uint32_t> keysyms(chars.size());
    std::transform(chars.begin(), chars.end(), keysyms.begin(), character_keysym);
    uint32_t delivered = 0;
    std::optional<std::string> failure;
    const X11State& x = sink.x11();
    KeycodeWriter writer(x, allow_xkb);

    size_t typed = 0;   // the characters before it went out in whole chunks
    int replans = 0;    // in a row, without a chunk typed between them
    bool finished = false;
    bool refused = false;  // the server does not let keycodes be remapped
    while (!finished && !failure) {
        // The plan covers the rest of the text: chunks and keycodes.
        const size_t base = typed;
        BorrowedKeys keys(spare, {keysyms.begin() + static_cast<std::ptrdiff_t>(base), keysyms.end()});
        finished = true;
        for (const auto& [begin, end] : typing_chunks(chars.substr(base), spare.size())) {
            const std::vector<KeycodeChange> changes = keys.place(begin, end);
            const KeycodeWriter::Status status = writer.set(changes);
            if (status == KeycodeWriter::Status::Failed) {
                refused = true;
                break;
            }
            if (status == KeycodeWriter::Status::KeymapChanged) {
                finished = false;
                break;
            }
            // The client must have seen the new mapping before the keys come;
            // without a change the previous chunk's ping already showed it.
            if (!changes.empty() && (failure = checks.await_wm_ping())) break;
            std::vector<XTestRecord> records;
            records.reserve(2 * (end - begin));
            for (size_t i = begin; i < end; ++i) {
                records.push_back({0, kKeyPress, keys.keycode_at(i), 0});
                records.push_back({0, kKeyRelease, keys.keycode_at(i), 0});
            }
            auto checked = send_keys_checked(x, checks.keys_reach, records);
            if (!checked) {
                failure = std::move(checked).error();
                break;
            }
            const uint32_t sent = *checked;
            if (!sync_x11(x)) {
                failure = std::string(texts::kKeysNotDelivered);
                break;
            }
            delivered += sent / 2;
            if (sent < records.size()) break;
            typed = base + end;
            replans = 0;
            if ((failure = checks.await_wm_ping())) break;
        }
        if (finished || failure || refused) break;
        // Another client changed the keyboard mapping (a layout switch): the
        // rest is planned again on the keycodes spare in the new mapping. A
        // mapping that changes before every chunk ends the typing.
        if (++replans > kMaxReplans) {
            failure = std::string(texts::kKeymapChangeFailed);
        } else if ((spare = writer.spare_now()).empty()) {
            failure = std::string(texts::kNoSpareKeycode);
        }
    }

    // The borrowed keycodes were spare: give them back whatever happened.
    writer.give_back();
    sync_x11(x);

    std::u32string missing;
    if (refused) {
        // The rest goes out through the keys the mapping holds.
        KeymapTyping rest = type_with_keymap(sink, chars, keysyms, typed, checks);
        delivered += rest.delivered;
        failure = std::move(rest.failure);
        missing = std::move(rest.missing);
    }
    if (!failure && !missing.empty()) failure = keymap_missing_text(missing);
    if (!failure) return backend::input_outcome(delivered, total);
    return backend::InputOutcome{
        delivered > 0 ? wire::Dispatch::Unknown : wire::Dispatch::NotDispatched,
        texts::typing_stopped(*failure, delivered, total)};
}

}  // namespace linux_backend::x11
