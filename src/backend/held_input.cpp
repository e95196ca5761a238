// The held-input registry and its guards.
#include "backend/held_input.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace backend {
namespace {

struct Registry {
    std::mutex lock;  // guards the two lists; never held while a line is written
    std::vector<uint8_t> buttons;
    std::vector<std::string> keys;
};

Registry& registry() {
    static Registry r;
    return r;
}

std::atomic<HeldInputObserver> g_observer{nullptr};

wire::HeldInputReport snapshot_locked(const Registry& r) {
    static constexpr const char* kButtonNames[] = {"left", "right", "middle"};
    wire::HeldInputReport report;
    for (uint8_t b : r.buttons) report.buttons.emplace_back(b < 3 ? kButtonNames[b] : "unknown");
    report.keys = r.keys;
    return report;
}

void notify(const wire::HeldInputReport& report) {
    if (HeldInputObserver observer = g_observer.load()) observer(report);
}

}  // namespace

void set_held_input_observer(HeldInputObserver observer) {
    HeldInputObserver expected = nullptr;
    g_observer.compare_exchange_strong(expected, observer);
}

wire::HeldInputReport snapshot_held_input() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.lock);
    return snapshot_locked(r);
}

HeldInputGuard press_held_input(std::shared_ptr<InputSink> sink, std::vector<uint8_t> buttons,
                                std::vector<std::string> keys) {
    Registry& r = registry();
    wire::HeldInputReport report;
    {
        std::lock_guard<std::mutex> lock(r.lock);
        for (uint8_t b : buttons) {
            if (std::find(r.buttons.begin(), r.buttons.end(), b) == r.buttons.end()) {
                r.buttons.push_back(b);
            }
        }
        for (const std::string& k : keys) {
            if (std::find(r.keys.begin(), r.keys.end(), k) == r.keys.end()) r.keys.push_back(k);
        }
        report = snapshot_locked(r);
    }
    notify(report);
    return HeldInputGuard(std::move(sink), std::move(buttons), std::move(keys));
}

void unregister_held_input(const std::vector<uint8_t>& buttons,
                           const std::vector<std::string>& keys) {
    Registry& r = registry();
    wire::HeldInputReport report;
    {
        std::lock_guard<std::mutex> lock(r.lock);
        std::erase_if(r.buttons, [&](uint8_t b) {
            return std::find(buttons.begin(), buttons.end(), b) != buttons.end();
        });
        std::erase_if(r.keys, [&](const std::string& k) {
            return std::find(keys.begin(), keys.end(), k) != keys.end();
        });
        report = snapshot_locked(r);
    }
    notify(report);
}

HeldInputGuard::HeldInputGuard(std::shared_ptr<InputSink> sink, std::vector<uint8_t> buttons,
                               std::vector<std::string> keys)
    : sink_(std::move(sink)), buttons_(std::move(buttons)), keys_(std::move(keys)) {}

HeldInputGuard::HeldInputGuard(HeldInputGuard&& other) noexcept
    : sink_(std::move(other.sink_)),
      buttons_(std::move(other.buttons_)),
      keys_(std::move(other.keys_)),
      released_(other.released_) {
    other.released_ = true;
}

HeldInputGuard::~HeldInputGuard() { release(); }

std::vector<InputStep> HeldInputGuard::release_steps() const {
    std::vector<InputStep> steps;
    steps.reserve(keys_.size() + buttons_.size());
    for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
        steps.emplace_back(step::Key{*it, false});
    }
    for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) {
        steps.emplace_back(step::Button{false, *it});
    }
    return steps;
}

uint32_t HeldInputGuard::release() {
    if (released_) return 0;
    released_ = true;
    const std::vector<InputStep> steps = release_steps();
    uint32_t delivered = 0;
    if (!steps.empty() && sink_) delivered = sink_->send(steps);
    unregister_held_input(buttons_, keys_);
    return delivered;
}

void HeldInputGuard::forget() {
    if (released_) return;
    released_ = true;
    unregister_held_input(buttons_, keys_);
}

uint32_t HeldInputGuard::release_what_arrives() {
    if (released_) return 0;
    const std::vector<InputStep> steps = release_steps();
    uint32_t delivered = 0;
    if (!steps.empty() && sink_) delivered = std::min<uint32_t>(sink_->send(steps), steps.size());
    // The steps run keys last to first, then buttons last to first, so what
    // arrived is the tail of each list.
    std::vector<uint8_t> gone_buttons;
    std::vector<std::string> gone_keys;
    for (uint32_t i = 0; i < delivered; ++i) {
        if (const auto* k = std::get_if<step::Key>(&steps[i])) {
            gone_keys.push_back(k->name);
            keys_.pop_back();
        } else {
            gone_buttons.push_back(std::get<step::Button>(steps[i]).button);
            buttons_.pop_back();
        }
    }
    // A name this guard holds twice stays registered while one is left.
    std::erase_if(gone_keys,
                  [&](const std::string& k) { return std::find(keys_.begin(), keys_.end(), k) != keys_.end(); });
    std::erase_if(gone_buttons,
                  [&](uint8_t b) { return std::find(buttons_.begin(), buttons_.end(), b) != buttons_.end(); });
    released_ = keys_.empty() && buttons_.empty();
    if (delivered > 0 || released_) unregister_held_input(gone_buttons, gone_keys);
    return delivered;
}

}  // namespace backend
