// The keyboard actions on X11: a key chord, and typing any Unicode text
// through keycodes that the keyboard mapping leaves empty.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/input_outcome.h"
#include "linux/x11/sink/xtest_sink.h"

namespace linux_backend::x11 {

// Whether keys sent now reach the target, or why not. Run under a server
// grab, right before the keys it clears are sent under the same grab: no
// other client can move the focus between the check and the keys.
using KeysReachCheck = std::function<std::optional<std::string>()>;

// The chord goes out only after `keys_reach` cleared it; its refusal sends
// nothing.
backend::ExecResult press_key_x11(const std::shared_ptr<X11InputSink>& sink, std::string_view key,
                                  const std::vector<std::string>& modifiers, const KeysReachCheck& keys_reach);

// The checks of typing: where the keys go, before every batch of keys, and
// whether the target has handled what it got, after each batch.
struct TypingChecks {
    KeysReachCheck keys_reach;
    std::function<std::optional<std::string>()> await_wm_ping;
};

// Sends the records after `keys_reach` cleared them, both under one server
// grab; the number sent, or the check's refusal with nothing sent.
wire::Result<uint32_t> send_keys_checked(const X11State& x, const KeysReachCheck& keys_reach,
                                         std::span<const XTestRecord> records);

// `allow_xkb` false remaps through the core request even when the server
// has XKB (for tests of a server without it).
backend::ExecResult type_text_x11(X11InputSink& sink, std::string_view text, const TypingChecks& checks,
                                  bool allow_xkb = true);

// The keysym that types one character.
uint32_t character_keysym(char32_t c);

// Keycodes whose whole row holds no symbol, ascending.
std::vector<uint8_t> spare_keycodes(const KeymapSnapshot& keymap);

// [begin, end) character ranges: at most 48 characters and at most `spare`
// distinct characters each.
std::vector<std::pair<size_t, size_t>> typing_chunks(const std::u32string& chars, size_t spare);

}  // namespace linux_backend::x11
