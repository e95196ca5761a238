// Key names and keysyms.
#include "backend/key_names.h"

#include <array>
#include <charconv>
#include <utility>

namespace backend {
namespace {

constexpr std::array<std::pair<std::string_view, uint32_t>, 30> kNamedKeys{{
    {"enter", 0xFF0D},     {"tab", 0xFF09},       {"escape", 0xFF1B},     {"space", 0x20},
    {"backspace", 0xFF08}, {"delete", 0xFFFF},    {"insert", 0xFF63},     {"home", 0xFF50},
    {"end", 0xFF57},       {"page_up", 0xFF55},   {"page_down", 0xFF56},  {"up", 0xFF52},
    {"down", 0xFF54},      {"left", 0xFF51},      {"right", 0xFF53},      {"semicolon", 0x3B},
    {"equal", 0x3D},       {"comma", 0x2C},       {"minus", 0x2D},        {"period", 0x2E},
    {"slash", 0x2F},       {"backquote", 0x60},   {"bracket_left", 0x5B}, {"backslash", 0x5C},
    {"bracket_right", 0x5D}, {"quote", 0x27},
    // Modifiers reach steps only from the request's modifier list.
    {"ctrl", 0xFFE3},      {"alt", 0xFFE9},       {"shift", 0xFFE1},
    // Super_L, which desktops treat as the "meta" key, rather than Meta_L.
    {"meta", 0xFFEB},
}};
constexpr size_t kCallerKeyCount = 26;

// n for "f<n>" with n from 1 to 24 written in plain decimal.
std::optional<uint32_t> function_key_number(std::string_view name) {
    if (name.size() < 2 || name.size() > 3 || name[0] != 'f' || name[1] == '0') return std::nullopt;
    uint32_t n = 0;
    auto [end, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), n);
    if (ec != std::errc() || end != name.data() + name.size() || n < 1 || n > 24) return std::nullopt;
    return n;
}

bool single_letter_or_digit(std::string_view name) {
    return name.size() == 1 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9'));
}

}  // namespace

std::optional<std::string> normalize_key_name(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (single_letter_or_digit(lowered) || function_key_number(lowered)) return lowered;
    for (size_t i = 0; i < kCallerKeyCount; ++i) {
        if (kNamedKeys[i].first == lowered) return lowered;
    }
    return std::nullopt;
}

std::optional<uint32_t> key_name_to_keysym(std::string_view name) {
    if (single_letter_or_digit(name)) return static_cast<uint32_t>(name[0]);
    if (auto n = function_key_number(name)) return 0xFFBD + *n;
    for (const auto& [key, keysym] : kNamedKeys) {
        if (key == name) return keysym;
    }
    return std::nullopt;
}

std::vector<std::string> modifier_names(const std::vector<wire::KeyModifier>& modifiers) {
    std::vector<std::string> names;
    names.reserve(modifiers.size());
    for (wire::KeyModifier m : modifiers) {
        switch (m) {
            case wire::KeyModifier::Ctrl: names.emplace_back("ctrl"); break;
            case wire::KeyModifier::Alt: names.emplace_back("alt"); break;
            case wire::KeyModifier::Shift: names.emplace_back("shift"); break;
            case wire::KeyModifier::Meta: names.emplace_back("meta"); break;
        }
    }
    return names;
}

std::vector<InputStep> key_chord_steps(const std::string& key, const std::vector<std::string>& modifiers) {
    std::vector<InputStep> steps;
    steps.reserve(2 * modifiers.size() + 2);
    for (const std::string& m : modifiers) steps.emplace_back(step::Key{m, true});
    steps.emplace_back(step::Key{key, true});
    steps.emplace_back(step::Key{key, false});
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) steps.emplace_back(step::Key{*it, false});
    return steps;
}

}  // namespace backend
