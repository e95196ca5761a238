// Keeping keysyms on borrowed keycodes across the chunks of one text.
#include "linux/x11/sink/borrowed_keys.h"

#include <map>
#include <optional>
#include <unordered_set>

namespace linux_backend::x11 {

BorrowedKeys::BorrowedKeys(std::vector<uint8_t> spare, std::vector<uint32_t> text)
    : spare_(std::move(spare)), text_(std::move(text)), next_(text_.size(), text_.size()) {
    std::unordered_map<uint32_t, size_t> later;
    for (size_t i = text_.size(); i-- > 0;) {
        auto [it, fresh] = later.try_emplace(text_[i], i);
        if (!fresh) {
            next_[i] = it->second;
            it->second = i;
        }
    }
}

uint8_t BorrowedKeys::take_over(size_t begin, size_t end) {
    std::unordered_set<uint32_t> wanted(text_.begin() + static_cast<std::ptrdiff_t>(begin),
                                        text_.begin() + static_cast<std::ptrdiff_t>(end));
    // Every keysym on a key was placed before, so its next use lies beyond
    // this chunk unless the chunk wants it.
    std::optional<uint8_t> victim;
    size_t farthest = 0;
    for (uint8_t code : spare_) {
        auto held = holds_.find(code);
        if (held == holds_.end() || wanted.count(held->second) != 0) continue;
        const size_t next_use = next_[last_seen_.at(held->second)];
        if (!victim || next_use > farthest) {
            victim = code;
            farthest = next_use;
        }
    }
    // The chunk holds at most as many keysyms as there are keycodes, so one
    // keycode always carries a keysym it does not want.
    on_key_.erase(holds_.at(*victim));
    return *victim;
}

std::vector<KeycodeChange> BorrowedKeys::place(size_t begin, size_t end) {
    std::map<uint8_t, uint32_t> changes;
    for (size_t i = begin; i < end; ++i) {
        const uint32_t keysym = text_[i];
        if (on_key_.count(keysym) != 0) continue;
        const uint8_t code = unused_ < spare_.size() ? spare_[unused_++] : take_over(begin, end);
        on_key_[keysym] = code;
        holds_[code] = keysym;
        changes[code] = keysym;
    }
    for (size_t i = begin; i < end; ++i) last_seen_[text_[i]] = i;
    return {changes.begin(), changes.end()};
}

std::vector<KeysymRun> keysym_runs(const std::vector<KeycodeChange>& changes) {
    std::vector<KeysymRun> runs;
    for (const auto& [code, keysym] : changes) {
        if (runs.empty() || static_cast<size_t>(runs.back().first) + runs.back().keysyms.size() != code) {
            runs.push_back({code, {}});
        }
        runs.back().keysyms.push_back(keysym);
    }
    return runs;
}

}  // namespace linux_backend::x11
